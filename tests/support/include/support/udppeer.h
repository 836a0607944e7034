// The peer's end of the direct UDP path, for tests and benchmarks: the same
// link with its directions swapped (it sends with the peer-to-host key and
// reads with the host-to-peer key).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "base/net.h"
#include "node/udp/udplink.h"

namespace testing_support {

// A peer link over socket, keyed from the secure connection's export.
base::Result<std::unique_ptr<node::UDPLink>> PeerLink(std::span<const std::uint8_t> exportSecret,
                                                      std::unique_ptr<base::UdpConn> socket);

// The host's link over socket, as the direct path makes it.
base::Result<std::unique_ptr<node::UDPLink>> HostLink(std::span<const std::uint8_t> exportSecret,
                                                      std::unique_ptr<base::UdpConn> socket);

}  // namespace testing_support
