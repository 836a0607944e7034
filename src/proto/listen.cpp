#include "proto/listen.h"

#include <thread>

#include "base/log.h"

namespace proto {
namespace {

template <typename Open>
auto Retry(std::string_view name, RetryPauses pauses, Open open) {
    auto pause = pauses.first;
    bool failed = false;
    for (;;) {
        auto sock = open();
        if (sock) {
            if (failed) base::Logf("%s: порт освободился, слушаем", name);
            return std::move(*sock);
        }
        if (!failed) {
            base::Logf("%s: порт занят (%v), ждём — обычно это другой наш же экземпляр", name,
                       sock.error());
            failed = true;
        }
        std::this_thread::sleep_for(pause);
        if (pause < pauses.max) pause = std::min(pause + pauses.step, pauses.max);
    }
}

}  // namespace

std::unique_ptr<base::TcpListener> ListenRetry(std::string_view network, std::string_view address,
                                               std::string_view name, RetryPauses pauses) {
    return Retry(name, pauses, [&] { return base::Listen(network, address); });
}

std::unique_ptr<base::UdpConn> ListenPacketRetry(std::string_view network, std::string_view address,
                                                 std::string_view name, RetryPauses pauses) {
    return Retry(name, pauses, [&] { return base::ListenPacket(network, address); });
}

base::TcpConn* TCPConnOf(base::Conn& c) {
    return c.TCP();
}

void TuneTCP(base::Conn& c) {
    base::TcpConn* tcp = TCPConnOf(c);
    if (tcp == nullptr) return;
    (void)tcp->SetNoDelay(true);
    (void)tcp->SetKeepAlive(true, std::chrono::seconds(15));
}

}  // namespace proto
