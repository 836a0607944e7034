/*
 * Builds either end of one UDP link from a shared secret. Both functions derive the same keys and
 * hand them to NewUDPLink in opposite order, so the pair one end passes first is the pair the
 * other passes second.
 */
#include "support/udppeer.h"

#include "node/udp/keys.h"

namespace testing_support {

base::Result<std::unique_ptr<node::UDPLink>> PeerLink(std::span<const std::uint8_t> exportSecret,
                                                      std::unique_ptr<base::UdpConn> socket) {
    auto k = node::DeriveUDPKeys(exportSecret);
    // On failure socket has not been moved yet, so the parameter destroys it on return.
    if (!k) return base::Fail(k.error());
    return node::NewUDPLink(std::move(socket), std::move(k->PeerToHost), k->PeerToHostSalt,
                            std::move(k->HostToPeer), k->HostToPeerSalt);
}

base::Result<std::unique_ptr<node::UDPLink>> HostLink(std::span<const std::uint8_t> exportSecret,
                                                      std::unique_ptr<base::UdpConn> socket) {
    auto k = node::DeriveUDPKeys(exportSecret);
    if (!k) return base::Fail(k.error());
    return node::NewUDPLink(std::move(socket), std::move(k->HostToPeer), k->HostToPeerSalt,
                            std::move(k->PeerToHost), k->PeerToHostSalt);
}

}  // namespace testing_support
