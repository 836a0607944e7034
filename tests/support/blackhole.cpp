#include "support/blackhole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace {

// Whether a non-blocking connect of fd completed within ms.
bool Connected(int fd, int ms) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, ms) != 1) return false;
    int err = 0;
    socklen_t len = sizeof err;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

Blackhole::Blackhole() {
    listener_ = base::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener_.valid()) return;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&sa), len) != 0) return;
    // A backlog of 0 holds one connection; nothing is ever accepted.
    if (::listen(listener_.get(), 0) != 0) return;
    if (::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0) return;

    // Connects until one stays unanswered: the queue is full from then on.
    // That last probe is closed again; only the queued ones are kept.
    for (int i = 0; i < 64; ++i) {
        base::Fd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (!c.valid()) return;
        const int r = ::connect(c.get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
        if (r != 0 && errno != EINPROGRESS) return;
        if (r != 0 && !Connected(c.get(), 500)) {
            port_ = ntohs(sa.sin_port);
            return;
        }
        queued_.push_back(std::move(c));
    }
}

bool Blackhole::WaitConnecting(std::chrono::milliseconds limit) const {
    // /proc/net/tcp: "sl local rem st ...", addresses as hex IP:PORT; state
    // 02 is SYN_SENT.
    char want[16];
    std::snprintf(want, sizeof want, ":%04X", port_);
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state;
            fields >> sl >> local >> remote >> state;
            if (state == "02" && remote.ends_with(want)) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

}  // namespace testing_support
