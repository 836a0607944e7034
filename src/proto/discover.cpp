/*
 * Finds hosts by sending UDP broadcasts and collecting the replies until a deadline. Both public
 * searches run through discoverPeers, where a second thread repeats the request while the calling
 * thread reads answers from the same socket. The destinations come from Ipv4Nets by way of
 * BroadcastAddrs, and DecodeDiscoverReply drops datagrams that are not valid replies. The sender
 * is stopped and joined before the results are returned.
 */
#include "proto/discover.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <thread>

#include "base/done.h"
#include "base/json.h"
#include "base/net.h"

namespace proto {

base::Result<DiscoverReply> DecodeDiscoverReply(std::string_view datagram) {
    auto j = base::ParseObject(datagram);
    if (!j) return base::Fail(j.error());
    DiscoverReply r;
    const base::JsonFields f(*j);
    // The braced list runs every decode before the loop starts; the loop then reports the first
    // failure in list order.
    for (auto st : {f.Str("app", r.App), f.Str("id", r.ID), f.Str("name", r.Name),
                    f.Str("host", r.Host), f.Int("port", r.Port), f.Bool("auth", r.Auth),
                    f.Int("ver", r.Ver), f.Int("num", r.Num)}) {
        if (!st) return base::Fail(st.error());
    }
    if (r.App != kDiscoverApp) return base::Fail(base::Error("ответ не от нашей программы"));
    if (r.ID.empty()) return base::Fail(base::Error("в ответе нет ID"));
    return r;
}

bool IsDiscoverRequest(std::string_view d) {
    const auto first = d.find_first_not_of(" \t\r\n");
    // A blank or empty datagram has to leave here, as substr would throw on npos.
    if (first == std::string_view::npos) return false;
    d = d.substr(first, d.find_last_not_of(" \t\r\n") - first + 1);
    return d == kDiscoverRequest;
}

std::string Ipv4Net::Broadcast() const {
    in_addr b{};
    b.s_addr = htonl(Addr | ~Mask);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &b, text, sizeof text);
    return text;
}

std::vector<Ipv4Net> Ipv4Nets() {
    std::vector<Ipv4Net> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        // The system may list an interface without an address, so the pointer is checked before
        // the family.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if (i->ifa_netmask == nullptr || i->ifa_netmask->sa_family != AF_INET) continue;
        const in_addr a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
        const in_addr m = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
        out.push_back({.Addr = ntohl(a.s_addr),
                       .Mask = ntohl(m.s_addr),
                       .PointToPoint = (i->ifa_flags & IFF_POINTOPOINT) != 0});
    }
    ::freeifaddrs(list);
    return out;
}

std::vector<std::string> BroadcastAddrs() {
    std::vector<std::string> out;
    for (const Ipv4Net& n : Ipv4Nets()) {
        if ((n.Addr >> 16) == 0xA9FE) continue;  // 169.254.0.0/16
        out.push_back(n.Broadcast());
    }
    return out;
}

std::vector<Discovered> discoverPeers(std::chrono::nanoseconds d,
                                      const std::function<bool(const Discovered&)>& stop,
                                      const DiscoverOptions& o) {
    // Port 0 lets the system choose a free port; hosts reply to it because the requests leave from
    // the same socket.
    auto conn = base::ListenPacket("udp4", "0.0.0.0:0");
    if (!conn) return {};
    base::UdpConn& sock = **conn;
    (void)sock.SetBroadcast(true);

    std::vector<base::SockAddr> dests;
    std::vector<std::string> hosts = BroadcastAddrs();
    // Added unconditionally, so there is still a destination when the interfaces cannot be listed.
    hosts.emplace_back("255.255.255.255");
    for (const std::string& h : hosts) {
        if (auto a = base::ResolveAddr("udp4", base::JoinHostPort(h, o.Port))) dests.push_back(*a);
    }
    const auto deadline = base::After(d);

    base::Done finished;
    // The thread uses this function's locals by reference, so every way out from here on must pass
    // the join below.
    std::thread sender([&] {
        const auto* req = reinterpret_cast<const std::uint8_t*>(kDiscoverRequest.data());
        while (base::Clock::now() < deadline) {
            for (const base::SockAddr& to : dests) {
                auto st = sock.WriteTo({req, kDiscoverRequest.size()}, to);
                // Other send errors are ignored, so that one unreachable network does not keep the
                // request from the rest.
                if (!st && base::Is(st.error(), base::kClosed)) return;
            }
            // With Every at 400 ms and a search of 1 s, bursts go out at about 0, 400 and 800 ms;
            // the last wait is cut at the deadline.
            if (finished.WaitUntil(std::min(deadline, base::After(o.Every)))) return;
        }
    });

    std::map<std::string, Discovered> found;
    std::vector<std::uint8_t> buf(4096);
    sock.SetReadDeadline(deadline);
    for (;;) {
        auto p = sock.ReadFrom(buf);
        // The read deadline normally ends the loop here; any other read error ends it too, keeping
        // what was found.
        if (!p) break;
        auto r = DecodeDiscoverReply(
            std::string_view(reinterpret_cast<const char*>(buf.data()), p->size));
        if (!r) continue;
        Discovered f{r->ID, r->Name.empty() ? r->Host : r->Name, r->Host, p->from.Host(), r->Auth,
                     r->Num};
        // A host may answer several bursts, or one burst on several addresses; keying by ID keeps
        // one entry for it.
        found[f.ID] = f;
        if (stop && stop(f)) break;
    }
    // Raising the event wakes the sender from its wait, and closing the socket ends its writes, so
    // the join does not have to wait for the next burst.
    finished.Raise();
    sock.Close();
    sender.join();

    std::vector<Discovered> out;
    for (auto& [id, f] : found)
        out.push_back(std::move(f));
    return out;
}

std::vector<Discovered> DiscoverPeers(std::chrono::nanoseconds d, const DiscoverOptions& o) {
    return discoverPeers(d, nullptr, o);
}

std::vector<Discovered> DiscoverPeerNumber(std::chrono::nanoseconds d, std::int64_t number,
                                           const DiscoverOptions& o) {
    // Replies leave out "num" when it is 0, so a search for 0 would stop at the first host without
    // a number.
    if (number == 0) return discoverPeers(d, nullptr, o);
    return discoverPeers(
        d, [number](const Discovered& f) { return f.Num == number; }, o);
}

}  // namespace proto
