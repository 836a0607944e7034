// Datagrams arriving at the direct path's link: the input is cut into
// pieces, each sent either as it is or sealed as the peer would seal it
// (first byte the kind, the rest the payload). The link must read exactly
// the sealed ones, in order, and nothing else.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/net.h"
#include "node/udp/keys.h"
#include "node/udp/udplink.h"

namespace {

struct Pair {
    std::unique_ptr<node::UDPLink> host;
    std::unique_ptr<node::UDPLink> peer;
    std::unique_ptr<base::UdpConn> raw;
    base::SockAddr hostAddr;
};

Pair& Links() {
    static Pair p = [] {
        Pair p;
        base::Bytes exp(32, 7);
        auto hk = node::DeriveUDPKeys(exp);
        auto pk = node::DeriveUDPKeys(exp);
        if (!hk || !pk) std::abort();
        auto hs = base::ListenPacket("udp4", "127.0.0.1:0");
        auto ps = base::ListenPacket("udp4", "127.0.0.1:0");
        auto rs = base::ListenPacket("udp4", "127.0.0.1:0");
        if (!hs || !ps || !rs) std::abort();
        p.hostAddr = *base::ResolveAddr("udp4", (*hs)->Addr());
        p.host = node::NewUDPLink(std::move(*hs), std::move(hk->HostToPeer), hk->HostToPeerSalt,
                                  std::move(hk->PeerToHost), hk->PeerToHostSalt);
        p.peer = node::NewUDPLink(std::move(*ps), std::move(pk->PeerToHost), pk->PeerToHostSalt,
                                  std::move(pk->HostToPeer), pk->HostToPeerSalt);
        p.peer->SetRemote(p.hostAddr);
        p.raw = std::move(*rs);
        return p;
    }();
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Pair& p = Links();
    std::vector<base::Bytes> sealed;  // kind and payload of each sealed piece
    // Nothing reads the host's socket until every piece is sent, so the
    // pieces must fit its receive buffer (about 200 KiB by default): 32
    // datagrams of at most 2 KiB do, where thousands of small ones would be
    // dropped by the kernel, not by the link.
    constexpr int kMaxPieces = 32;
    std::size_t off = 0;
    for (int pieces = 0; off + 2 <= size && pieces < kMaxPieces; ++pieces) {
        const bool seal = data[off] & 1;
        const std::size_t len = std::min<std::size_t>(data[off + 1] * 8u, size - off - 2);
        const std::uint8_t* piece = data + off + 2;
        off += 2 + len;
        if (seal) {
            if (len == 0) continue;
            const std::size_t payload = std::min(len - 1, node::kUDPMaxPayload);
            if (p.peer->Write(piece[0], {piece + 1, payload})) {
                sealed.emplace_back(piece, piece + 1 + payload);
            }
        } else {
            (void)p.raw->WriteTo({piece, len}, p.hostAddr);
        }
    }
    // A last datagram of an unused kind marks the end.
    const std::uint8_t end = 0xee;
    if (!p.peer->Write(end, {})) std::abort();
    for (std::size_t i = 0;; ++i) {
        auto d = p.host->Read(base::After(std::chrono::seconds(10)));
        if (!d) std::abort();  // loopback loses nothing this small
        if (d->Payload.size() > node::kUDPMaxPayload) std::abort();
        if (i == sealed.size()) {
            if (d->Kind != end || !d->Payload.empty()) std::abort();
            break;
        }
        const base::Bytes& want = sealed[i];
        if (d->Kind != want[0] || d->Payload.size() != want.size() - 1 ||
            std::memcmp(d->Payload.data(), want.data() + 1, d->Payload.size()) != 0) {
            std::abort();
        }
    }
    return 0;
}
