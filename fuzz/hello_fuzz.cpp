// The handshake's message reader and the parsers of its three messages. A
// message that parses must survive writing and parsing again unchanged.
#include <cstdlib>

#include "memconn.h"
#include "proto/hello.h"
#include "proto/msgreader.h"

namespace {

template <typename Parse>
void RoundTrip(const base::Json& j, Parse parse) {
    auto m = parse(j);
    if (!m) return;
    auto again = base::ParseJson(proto::Line(proto::ToJson(*m)));
    if (!again) std::abort();
    auto m2 = parse(*again);
    if (!m2 || proto::ToJson(*m2) != proto::ToJson(*m)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte chooses how the connection hands out its bytes.
    fuzz::MemConn conn({data + 1, size - 1}, data[0] == 0 ? size : data[0]);
    proto::MessageReader reader(conn, 2048);
    for (int i = 0; i < 4; ++i) {
        auto msg = reader.Next();
        if (!msg) break;
        RoundTrip(*msg, proto::parseClientHello);
        RoundTrip(*msg, proto::parseServerHello);
        RoundTrip(*msg, proto::parseClientAuth);
    }
    (void)proto::afterHandshake(reader);
    return 0;
}
