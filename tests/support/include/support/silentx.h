// A place where an X display's name leads that takes connections and never
// replies, as a hung server looks to its clients.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/fd.h"

namespace testing_support {

struct SilentDisplay {
    // Listens, and is never accepted from: the kernel completes connections
    // up to its backlog, and nothing is ever written to them.
    base::Fd listener;
    // The display's name; empty when no place was free.
    std::string name;
};

// The TCP port of a free display number in [first, last) on loopback, bound;
// listening when listen is set.
inline SilentDisplay TcpDisplayPort(int first, int last, bool listen) {
    for (int n = first; n < last; ++n) {
        base::Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(6000 + n));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            (!listen || ::listen(fd.get(), 4) == 0)) {
            return {std::move(fd), "127.0.0.1:" + std::to_string(n)};
        }
    }
    return {};
}

// On the TCP port of a display on loopback.
inline SilentDisplay SilentTcpDisplay() {
    return TcpDisplayPort(40, 100, true);
}

// A TCP port of a display on loopback that is bound and takes no
// connections, so connecting is refused.
inline SilentDisplay ClosedTcpDisplay() {
    return TcpDisplayPort(100, 200, false);
}

// On the abstract socket of a local display, which needs no file.
inline SilentDisplay SilentLocalDisplay() {
    for (int n = 5000; n < 5100; ++n) {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        if (::access(path.c_str(), F_OK) == 0) continue;
        base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path + 1, path.data(), path.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), len) == 0 &&
            ::listen(fd.get(), 4) == 0) {
            return {std::move(fd), ":" + std::to_string(n)};
        }
    }
    return {};
}

}  // namespace testing_support
