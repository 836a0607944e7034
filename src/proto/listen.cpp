#include "proto/listen.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "base/log.h"

namespace proto {
namespace {

template <typename Open>
auto Retry(std::string_view name, const base::Done& stop, RetryPauses pauses, Open open)
    -> decltype(open()) {
    auto pause = pauses.first;
    bool failed = false;
    for (;;) {
        auto sock = open();
        if (sock) {
            if (failed) base::Logf("%s: порт освободился, слушаем", name);
            return sock;
        }
        if (!base::IsSys(sock.error(), EADDRINUSE)) return sock;
        if (!failed) {
            base::Logf("%s: порт занят (%v), ждём — обычно это другой наш же экземпляр", name,
                       sock.error());
            failed = true;
        }
        if (stop.WaitFor(pause)) {
            return base::Fail(base::Error("ожидание порта прервано: служба останавливается")
                                  .WithTag(base::kClosed));
        }
        if (pause < pauses.max) pause = std::min(pause + pauses.step, pauses.max);
    }
}

}  // namespace

base::Result<std::unique_ptr<base::TcpListener>> ListenRetry(std::string_view network,
                                                             std::string_view address,
                                                             std::string_view name,
                                                             const base::Done& stop,
                                                             RetryPauses pauses) {
    return Retry(name, stop, pauses, [&] { return base::Listen(network, address); });
}

base::Result<std::unique_ptr<base::UdpConn>> ListenPacketRetry(std::string_view network,
                                                               std::string_view address,
                                                               std::string_view name,
                                                               const base::Done& stop,
                                                               RetryPauses pauses) {
    return Retry(name, stop, pauses, [&] { return base::ListenPacket(network, address); });
}

base::TcpConn* TCPConnOf(base::Conn& c) {
    return c.TCP();
}

void TuneTCP(base::Conn& c) {
    base::TcpConn* tcp = TCPConnOf(c);
    if (tcp == nullptr) return;
    (void)tcp->SetNoDelay(true);
    (void)tcp->SetKeepAlive(true, kKeepAliveIdle);
    // A peer that vanished without a reset is noticed after the idle time
    // and this many unanswered probes.
    (void)::setsockopt(tcp->NativeHandle(), IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes,
                       sizeof kKeepAliveProbes);
}

}  // namespace proto
