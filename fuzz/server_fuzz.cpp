// The host side of the handshake reading whatever a viewer might send: the
// hello, then the proof. Replies are dropped.
#include <cstdlib>

#include "memconn.h"
#include "proto/handshake.h"
#include "proto/identity.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const proto::Credentials creds = [] {
        auto id = proto::LoadIdentity();
        if (!id) std::abort();
        proto::Credentials c;
        c.HostIdentity = std::make_shared<proto::Identity>(std::move(*id));
        return c;
    }();
    if (size == 0) return 0;
    // The first byte: how the connection hands out bytes, and whether the
    // connection is relayed.
    fuzz::MemConn conn({data + 1, size - 1}, data[0] >> 1 == 0 ? size : data[0] >> 1);
    auto s = proto::ServerHandshake(conn, (data[0] & 1) != 0, creds);
    // A forged proof must never pass.
    if (s) std::abort();
    return 0;
}
