/*
 * Collects the addresses between which a punch is tried. AskPublicEndpoint sends a request with a
 * nonce to the relay and lets parseEchoReply pick the matching answer, LocalEndpoints lists this
 * machine's interfaces, and ParseEndpoints filters what the peer sent. Addresses stay in network
 * byte order inside the socket structures and are swapped only for range tests. The functions
 * share no state, but AskPublicEndpoint changes the socket's read deadline and clears it before
 * returning from its tries.
 */
#include "node/udp/endpoints.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>
#include <memory>

#include "base/log.h"
#include "node/relay/wire.h"
#include "proto/kdf.h"

namespace node {
namespace {

// addr4 holds four bytes already in network order and is copied as it is; port is in host order
// and gets swapped.
base::SockAddr IPv4(const std::uint8_t* addr4, int port) {
    base::SockAddr a;
    auto* sin = reinterpret_cast<sockaddr_in*>(&a.ss);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, addr4, 4);
    sin->sin_port = htons(static_cast<std::uint16_t>(port));
    a.len = sizeof(sockaddr_in);
    return a;
}

struct IfaddrsFree {
    void operator()(ifaddrs* p) const { ::freeifaddrs(p); }
};

}  // namespace

std::optional<base::SockAddr> parseEchoReply(std::span<const std::uint8_t> reply,
                                             std::span<const std::uint8_t> nonce) {
    // The minimum of 34 is 8 bytes of magic, 8 of nonce, 16 of address and 2 of port. Longer
    // replies pass and their tail is ignored.
    if (reply.size() < kEchoReplyMin) return std::nullopt;
    if (std::memcmp(reply.data(), kEchoMagic.data(), 8) != 0) return std::nullopt;
    // The nonce ties the reply to this request. Its length is tested first so that the comparison
    // cannot read past a shorter one.
    if (nonce.size() != 8 || std::memcmp(reply.data() + 8, nonce.data(), 8) != 0) {
        return std::nullopt;
    }
    const std::uint8_t* ip = reply.data() + 16;
    // Big-endian: bytes 0x1f 0x90 give 31 * 256 + 144 = 8080.
    const int port = reply[32] << 8 | reply[33];
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // An IPv4-mapped address is turned back into plain IPv4, so its text has the a.b.c.d form that
    // ParseEndpoints accepts.
    if (std::memcmp(ip, kMapped, 12) == 0) return IPv4(ip + 12, port);
    base::SockAddr a;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&a.ss);
    sin6->sin6_family = AF_INET6;
    std::memcpy(&sin6->sin6_addr, ip, 16);
    sin6->sin6_port = htons(static_cast<std::uint16_t>(port));
    a.len = sizeof(sockaddr_in6);
    return a;
}

base::Result<base::SockAddr> AskPublicEndpoint(base::UdpConn& socket, std::string_view relayHost,
                                               std::chrono::nanoseconds limit, EchoTimes times) {
    auto relay = base::ResolveAddr("udp4", RelayAddr(relayHost));
    if (!relay) return base::Fail(relay.error());
    auto nonce = proto::RandomBytes(8);
    if (!nonce) return base::Fail(nonce.error());
    std::uint8_t req[kEchoRequestSize] = {};
    std::memcpy(req, kEchoMagic.data(), 8);
    std::memcpy(req + 8, nonce->data(), 8);

    const base::Deadline deadline = base::After(limit);
    std::uint8_t buf[256];
    // With the defaults of 2 s and 700 ms, tries start at about 0, 0.7 and 1.4 s. The fourth would
    // start at 2.1 s, past the limit, so it is not sent.
    for (int i = 0; i < times.Tries && base::Clock::now() < deadline; ++i) {
        if (auto s = socket.WriteTo(req, *relay); !s) return base::Fail(s.error());
        // Each try waits its whole share, even past the overall limit.
        socket.SetReadDeadline(base::After(times.PerTry));
        // Keeps reading after a datagram that does not match, so stray traffic does not use up a
        // try. All tries share one nonce, so a late answer to an earlier one still counts.
        for (;;) {
            auto p = socket.ReadFrom(buf);
            if (!p) break;
            if (auto a = parseEchoReply({buf, p->size}, *nonce)) {
                socket.SetReadDeadline(base::kNoDeadline);
                return *a;
            }
        }
    }
    // The socket lives on as the punching link, so this deadline must not stay on it.
    socket.SetReadDeadline(base::kNoDeadline);
    return base::Fail("посредник не ответил, внешний адрес неизвестен");
}

bool localCandidate(std::uint32_t addrBE) {
    const std::uint32_t a = ntohl(addrBE);
    const bool loopback = (a >> 24) == 127;
    const bool linkLocal = (a >> 16) == 0xa9fe;
    return !loopback && !linkLocal;
}

std::vector<std::string> LocalEndpoints(int port) {
    ifaddrs* raw = nullptr;
    if (::getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, IfaddrsFree> list(raw);
    std::vector<std::string> out;
    for (const ifaddrs* i = raw; i; i = i->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (!localCandidate(sin->sin_addr.s_addr)) continue;
        char text[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) continue;
        out.push_back(base::JoinHostPort(text, port));
    }
    return out;
}

std::vector<base::SockAddr> ParseEndpoints(std::span<const std::string> texts) {
    std::vector<base::SockAddr> out;
    std::size_t dropped = 0;
    for (const std::string& t : texts) {
        const std::size_t colon = t.rfind(':');
        in_addr ip{};
        int port = 0;
        bool ok = colon != std::string::npos && colon > 0 && colon + 1 < t.size() &&
                  colon + 6 >= t.size() &&
                  ::inet_pton(AF_INET, t.substr(0, colon).c_str(), &ip) == 1;
        if (ok) {
            const char* first = t.data() + colon + 1;
            const char* last = t.data() + t.size();
            auto [end, ec] = std::from_chars(first, last, port);
            // end == last refuses trailing characters as in "80x", and the range test refuses zero
            // and negative numbers.
            ok = ec == std::errc() && end == last && *first != '+' && port > 0 && port <= 65535;
        }
        if (ok) {
            const std::uint32_t a = ntohl(ip.s_addr);
            const bool unspecified = a == 0;
            const bool broadcast = a == 0xffffffff;
            const bool multicast = (a >> 28) == 0xe;
            // The cap counts accepted addresses only, so bad entries early in the list do not push
            // out good ones behind them.
            ok = !unspecified && !broadcast && !multicast && out.size() < kMaxPeerCandidates;
        }
        if (!ok) {
            ++dropped;
            continue;
        }
        out.push_back(IPv4(reinterpret_cast<const std::uint8_t*>(&ip.s_addr), port));
    }
    if (dropped > 0) {
        base::Logf(
            "Прямой канал: из адресов собеседника отброшено %d из %d (нужен IPv4-адрес "
            "цифрами с портом, не служебный, не больше %d)",
            dropped, texts.size(), kMaxPeerCandidates);
    }
    return out;
}

}  // namespace node
