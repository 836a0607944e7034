/*
 * Runs a service's accept loop and judges whether a peer's address is local. AcceptEach hands each
 * connection to a task and passes failures to acceptAgain, which either pauses or gives up.
 * Raising stop only shortens that pause; closing the listener is what ends the loop with success.
 */
#include "node/acceptloop.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/net.h"

namespace node {

bool ScarceResource(const base::Error& err) {
    for (const int e : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        if (base::IsSys(err, e)) return true;
    }
    return false;
}

bool acceptAgain(const base::Error& err, int& failures, std::string_view name,
                 const base::Done& stop, std::chrono::milliseconds pause) {
    // The short circuit leaves failures untouched on a shortage, neither raised nor reset: nine
    // failures, a shortage and one more failure still make ten.
    if (!ScarceResource(err) && ++failures >= kAcceptFailLimit) {
        base::Logf("%s: приём не удался %d раз подряд, служба останавливается: %v", name, failures,
                   err);
        return false;
    }
    base::Logf("%s: соединение не принято (%v) — ждём и продолжаем", name, err);
    (void)stop.WaitFor(pause);
    return true;
}

base::Status AcceptEach(base::TcpListener& ln, TaskGroup& tasks, std::string_view name,
                        const base::Done& stop,
                        const std::function<void(std::shared_ptr<base::TcpConn> conn)>& serve) {
    int failures = 0;
    for (;;) {
        auto c = ln.Accept();
        if (!c) {
            // Tested first, so that an ordinary shutdown is neither logged nor counted as a
            // failure.
            if (base::Is(c.error(), base::kClosed)) return {};
            if (acceptAgain(c.error(), failures, name, stop)) continue;
            return base::Fail(c.error());
        }
        failures = 0;
        std::shared_ptr<base::TcpConn> conn = std::move(*c);
        // The task holds its own copies of serve and the pointer, so it may outlast this iteration
        // and the call.
        tasks.Go([serve, conn] { serve(conn); });
    }
}

bool LocalNetwork(std::string_view addr, bool relayed) {
    if (relayed || addr.empty()) return false;
    std::string host(addr);
    // Text that does not split into host and port is tested whole.
    if (auto hp = base::SplitHostPort(addr)) host = hp->first;
    return LocalHost(host);
}

bool LocalHost(std::string_view hostText) {
    const std::string host(hostText);
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        const std::uint32_t a = ntohl(v4.s_addr);
        return (a >> 24) == 127 || (a >> 24) == 10 || (a >> 20) == (172u << 4 | 1) ||
               (a >> 16) == (192u << 8 | 168) || (a >> 16) == (169u << 8 | 254);
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (IN6_IS_ADDR_V4MAPPED(&v6)) {
            char buf[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &v6.s6_addr[12], buf, sizeof buf);
            return LocalHost(buf);
        }
        // The masks test fc00::/7 and fe80::/10: a first byte of fd passes as fc, and febf::
        // passes while fec0:: does not.
        return IN6_IS_ADDR_LOOPBACK(&v6) || (v6.s6_addr[0] & 0xFE) == 0xFC ||
               (v6.s6_addr[0] == 0xFE && (v6.s6_addr[1] & 0xC0) == 0x80);
    }
    return false;
}

}  // namespace node
