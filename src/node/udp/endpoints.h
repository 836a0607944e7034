// Where a direct UDP path might reach each side: the public address the
// relay's endpoint echo sees for a socket, this machine's own IPv4 addresses,
// and the peer's candidate texts turned into addresses.
//
// Echo request (64 bytes): "ZLMUDP01", an 8-byte random nonce, 48 zero bytes.
// Echo reply (34 bytes or more): "ZLMUDP01", the nonce, the source address as
// 16 bytes (IPv4 in its IPv4-mapped form), the source port big-endian.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"

namespace node {

inline constexpr std::string_view kEchoMagic = "ZLMUDP01";
inline constexpr std::size_t kEchoRequestSize = 64;
inline constexpr std::size_t kEchoReplyMin = 34;
// The most peer candidates a punch probes; a longer list is cut.
inline constexpr std::size_t kMaxPeerCandidates = 16;

struct EchoTimes {
    std::chrono::nanoseconds PerTry = std::chrono::milliseconds(700);
    int Tries = 4;
};

// Asks the relay's UDP echo (relay host as the settings hold it, port 8890
// unless it names one) which address it sees for socket, within limit. The
// socket must have no other reader meanwhile. A resolution or send error
// comes back unchanged; no matching reply fails with "посредник не ответил,
// внешний адрес неизвестен".
base::Result<base::SockAddr> AskPublicEndpoint(base::UdpConn& socket, std::string_view relayHost,
                                               std::chrono::nanoseconds limit,
                                               EchoTimes times = {});

// The address and port an echo reply carries, or none when it is not the
// reply to nonce (too short, wrong magic, other nonce).
std::optional<base::SockAddr> parseEchoReply(std::span<const std::uint8_t> reply,
                                             std::span<const std::uint8_t> nonce);

// "a.b.c.d:port" for every IPv4 address of this machine's interfaces that is
// neither loopback nor link-local, in the system's order; empty when the
// list cannot be read.
std::vector<std::string> LocalEndpoints(int port);
// Whether an interface's IPv4 address (network byte order) is a candidate.
bool localCandidate(std::uint32_t addrBE);

// The peer's texts as addresses to probe. Only numeric IPv4 "a.b.c.d:port"
// is taken: a host name would make us wait on the resolver for whatever the
// peer wrote. The unspecified, broadcast and multicast addresses, port 0 and
// entries past the first 16 usable ones are dropped too, and one log line
// counts what was dropped.
std::vector<base::SockAddr> ParseEndpoints(std::span<const std::string> texts);

}  // namespace node
