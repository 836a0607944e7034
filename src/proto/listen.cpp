/*
 * Opens TCP and UDP sockets, waiting while the port is busy, and sets TCP options for interactive
 * use. Both Retry users pass a callable that makes one attempt; Retry owns the pauses, the stop
 * check and the log lines. TuneTCP and TuneListener share tune, which needs just a descriptor.
 */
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
    // With the defaults the pauses run 1 s, 2 s, 3 s and so on to 15 s, then stay there.
    auto pause = pauses.first;
    bool failed = false;
    for (;;) {
        auto sock = open();
        if (sock) {
            if (failed) base::Logf("%s: порт освободился, слушаем", name);
            return sock;
        }
        if (!base::IsSys(sock.error(), EADDRINUSE)) return sock;
        // Logged at the first busy attempt only, or a long wait would fill the log. The flag also
        // keeps a first-time success silent.
        if (!failed) {
            base::Logf("%s: порт занят (%v), ждём — обычно это другой наш же экземпляр", name,
                       sock.error());
            failed = true;
        }
        // The pause is spent waiting on stop, so a shutdown does not have to sit out up to 15 s.
        if (stop.WaitFor(pause)) {
            return base::Fail(base::Error("ожидание порта прервано: служба останавливается")
                                  .WithTag(base::kClosed));
        }
        // The test keeps a first pause above max as it is; min alone would shorten it. The min
        // trims the last step: 13 s plus a 4 s step gives 15 s.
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

namespace {

void tune(int fd) {
    const int on = 1;
    // The options take whole seconds as an int. The same value serves as idle time and probe
    // interval, so a silent, vanished peer is dropped after about 10 + 3 × 10 = 40 s.
    const int idle = static_cast<int>(kKeepAliveIdle.count());
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    // A peer that vanished without a reset is noticed after the idle time
    // and this many unanswered probes.
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes);
}

}  // namespace

void TuneTCP(base::Conn& c) {
    if (base::TcpConn* tcp = TCPConnOf(c)) tune(tcp->NativeHandle());
}

void TuneListener(base::TcpListener& ln) {
    // Call it before clients connect, as connections made earlier do not get the options.
    tune(ln.NativeHandle());
}

}  // namespace proto
