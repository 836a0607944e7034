#include "x11/display.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>

#include "base/fd.h"
#include "base/format.h"
#include "base/log.h"

namespace x11 {

namespace {

// Connections whose server went away. Xlib reports the loss through a
// process-wide handler, so the record is process-wide too.
std::mutex lostMu;
std::set<Display*> lost;

void markLost(Display* dpy) {
    std::lock_guard l(lostMu);
    lost.insert(dpy);
}

// Xlib calls this once per connection when its server goes away. Xlib's own
// handler prints to stderr; this one writes to the log instead. On return
// Xlib calls the connection's exit handler.
int onIOError(Display* dpy) {
    base::Logf("X: связь с X-сервером %q потеряна", DisplayString(dpy));
    markLost(dpy);
    return 0;
}

#ifdef ZM_HAVE_XIO_EXIT_HANDLER
// In place of Xlib's exit(): returning keeps the process, and Xlib then
// fails every later request on the connection without touching the socket.
// Before calling the handlers Xlib takes the connection's user lock (the
// XLockDisplay one) for the thread that met the loss, so that no other
// thread runs while the process exits; it never gives it back, and every
// other thread would wait for it for ever, the one closing the connection
// included. The lock is given back here (Xlib ignores a release of a lock
// nobody holds).
void onIOErrorExit(Display* dpy, void*) {
    markLost(dpy);
    XUnlockDisplay(dpy);
}
#endif

// The extension libraries keep one record per extension for all connections
// (and libXext one more for the generic events each of them registers), made
// at a connection's first use of the extension and dropped when the last
// connection that used it closes, with no lock around either: two threads
// meeting there at once lose a record, and with it what it held. Every
// connection learns each extension the back-ends use as it opens, and closes,
// under this one lock, so records are made and dropped by one thread at a
// time; a later call only looks its connection up, which the libraries lock.
std::mutex extensionsMu;

void learnExtensions(Display* dpy) {
    std::lock_guard l(extensionsMu);
    int ev = 0, err = 0, major = 0, minor = 0;
    XTestQueryExtension(dpy, &ev, &err, &major, &minor);
    XScreenSaverQueryExtension(dpy, &ev, &err);
    DPMSQueryExtension(dpy, &ev, &err);
    XShmQueryExtension(dpy);
    XFixesQueryExtension(dpy, &ev, &err);
    XDamageQueryExtension(dpy, &ev, &err);
    QueryRandR(dpy, ev, err);
}

// SetupRefusal waits this long for the reply.
constexpr auto kRefusalWait = std::chrono::milliseconds(1000);
// The first X display's TCP port.
constexpr int kTcpPort = 6000;

using Clock = std::chrono::steady_clock;

// Where a display name leads, read as Xlib reads it:
// [protocol/][host]:display[.screen].
struct Address {
    // The server's Unix socket; otherwise TCP to host.
    bool local = false;
    std::string host;
    int family = AF_UNSPEC;
    int display = 0;
};

bool digits(std::string_view s, int& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

std::optional<Address> readName(std::string_view name) {
    std::string_view protocol;
    if (const std::size_t slash = name.find('/'); slash != std::string_view::npos) {
        protocol = name.substr(0, slash);
        name.remove_prefix(slash + 1);
    }
    Address a;
    if (protocol == "inet") {
        a.family = AF_INET;
    } else if (protocol == "inet6") {
        a.family = AF_INET6;
    } else if (!protocol.empty() && protocol != "tcp" && protocol != "unix") {
        return std::nullopt;
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = name.substr(0, colon);
    std::string_view number = name.substr(colon + 1);
    // "host::N" is DECnet, which Xlib on Linux does not reach either.
    if (host.ends_with(':')) return std::nullopt;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int screen = 0;
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!digits(number.substr(dot + 1), screen)) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (!digits(number, a.display)) return std::nullopt;
    a.local = protocol == "unix" || host.empty() || host == "unix";
    if (!a.local && a.display > 65535 - kTcpPort) return std::nullopt;
    a.host = host;
    return a;
}

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// How far a connection got by the deadline.
enum class Reach { kConnected, kRefused, kSilent };

// Connects the non-blocking socket fd to addr by the deadline.
Reach connectBy(int fd, const sockaddr* addr, socklen_t len, Clock::time_point deadline) {
    while (::connect(fd, addr, len) != 0) {
        if (errno == EINPROGRESS || errno == EALREADY) {
            // TCP: the handshake goes on.
            pollfd pfd{fd, POLLOUT, 0};
            int ready = 0;
            while ((ready = ::poll(&pfd, 1, msLeft(deadline))) < 0 && errno == EINTR) {
            }
            if (ready == 0) return Reach::kSilent;
            int err = 0;
            socklen_t errLen = sizeof err;
            if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0 ||
                err != 0) {
                return Reach::kRefused;
            }
            return Reach::kConnected;
        }
        if (errno == EAGAIN) {
            // A Unix socket whose server has no room for another pending
            // connection: a blocking connect would wait for room, and so
            // does this one, up to the deadline.
            if (Clock::now() >= deadline) return Reach::kSilent;
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(10, msLeft(deadline))));
            continue;
        }
        if (errno != EINTR) return Reach::kRefused;
    }
    return Reach::kConnected;
}

struct Connection {
    Reach reach = Reach::kRefused;
    base::Fd fd;
};

// Connects to the server's socket: the path first, then the abstract name
// servers on Linux also listen on.
Connection connectLocal(int display, Clock::time_point deadline) {
    const std::string path = base::Format("/tmp/.X11-unix/X%d", display);
    for (bool abstract : {false, true}) {
        base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd.valid()) return {};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::size_t at = abstract ? 1 : 0;
        if (path.size() + at >= sizeof addr.sun_path) return {};
        std::memcpy(addr.sun_path + at, path.data(), path.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() +
                                                (abstract ? 0 : 1));
        const Reach reach =
            connectBy(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len, deadline);
        if (reach != Reach::kRefused) return {reach, std::move(fd)};
    }
    return {};
}

struct AddrInfoFree {
    void operator()(addrinfo* ai) const { ::freeaddrinfo(ai); }
};

// Connects to the server's TCP port, trying each address of the host in
// turn, as Xlib does.
Connection connectTcp(const Address& a, Clock::time_point deadline) {
    addrinfo hints{};
    hints.ai_family = a.family;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(kTcpPort + a.display);
    if (::getaddrinfo(a.host.c_str(), port.c_str(), &hints, &found) != 0) return {};
    const std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        base::Fd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                             ai->ai_protocol));
        if (!fd.valid()) continue;
        const Reach reach = connectBy(fd.get(), ai->ai_addr, ai->ai_addrlen, deadline);
        if (reach != Reach::kRefused) return {reach, std::move(fd)};
    }
    return {};
}

// How a read within a deadline ended.
enum class Read { kDone, kClosed, kLate };

// Reads exactly n bytes within the deadline.
Read readFull(int fd, std::uint8_t* p, std::size_t n, Clock::time_point deadline) {
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, msLeft(deadline));
        if (ready == 0) return Read::kLate;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return Read::kClosed;
        }
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got <= 0) return Read::kClosed;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return Read::kDone;
}

SetupAnswer unanswered(Read read) {
    return {read == Read::kLate ? SetupAnswer::State::kSilent : SetupAnswer::State::kDropped,
            std::nullopt};
}

}  // namespace

SetupAnswer AskSetup(const std::string& name, std::chrono::milliseconds wait) {
    const auto address = readName(name);
    if (!address) return {SetupAnswer::State::kUnknownName, std::nullopt};
    const auto deadline = Clock::now() + wait;
    Connection c =
        address->local ? connectLocal(address->display, deadline) : connectTcp(*address, deadline);
    if (c.reach == Reach::kRefused) return {SetupAnswer::State::kNoServer, std::nullopt};
    if (c.reach == Reach::kSilent) return {SetupAnswer::State::kSilent, std::nullopt};
    // Connection set-up, little-endian, protocol 11.0, no authorisation. The
    // socket is new, so its buffer takes the whole request at once.
    const std::array<std::uint8_t, 12> request = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(c.fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return {SetupAnswer::State::kDropped, std::nullopt};
    }
    // Every reply starts with 8 bytes: the status (0 failed, 1 success, 2
    // authenticate), for a failure the reason's length, the protocol
    // version, then the length of the rest in 4-byte units.
    std::array<std::uint8_t, 8> head{};
    if (const Read r = readFull(c.fd.get(), head.data(), head.size(), deadline); r != Read::kDone)
        return unanswered(r);
    if (head[0] != 0) return {SetupAnswer::State::kAnswered, std::nullopt};
    const std::size_t reasonLen = head[1];
    const std::size_t extra = (static_cast<std::size_t>(head[6]) | head[7] << 8) * 4;
    std::string reason(extra, '\0');
    // Xlib reads the whole reply too, so a server that stops halfway
    // holds it just the same.
    if (const Read r =
            readFull(c.fd.get(), reinterpret_cast<std::uint8_t*>(reason.data()), extra, deadline);
        r != Read::kDone) {
        return unanswered(r);
    }
    reason.resize(std::min(reasonLen, extra));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\0'))
        reason.pop_back();
    return {SetupAnswer::State::kAnswered, std::move(reason)};
}

std::optional<std::string> SetupRefusal(const std::string& name) {
    const auto address = readName(name);
    if (!address || !address->local) return std::nullopt;
    return AskSetup(name, kRefusalWait).Refusal;
}

void DisplayCloser::operator()(Display* dpy) const {
    {
        // The next connection may get the same address.
        std::lock_guard l(lostMu);
        lost.erase(dpy);
    }
    std::lock_guard l(extensionsMu);
    XCloseDisplay(dpy);
}

base::Result<DisplayPtr> OpenDisplay(const std::string& name) {
    // Xlib keeps one handler for the whole process, and a toolkit that
    // connects later puts in its own: Qt's ends in Xlib's default one, which
    // ends the process from whichever thread meets the loss first, on any
    // connection. Every opening puts this one back.
    XSetIOErrorHandler(onIOError);
    const char* n = name.empty() ? nullptr : name.c_str();
    DisplayPtr dpy(XOpenDisplay(n));
    if (dpy == nullptr)
        return base::Fail(base::Errorf("X-дисплей %q не открылся", XDisplayName(n)));
#ifdef ZM_HAVE_XIO_EXIT_HANDLER
    XSetIOErrorExitHandler(dpy.get(), onIOErrorExit, nullptr);
#endif
    learnExtensions(dpy.get());
    return dpy;
}

bool QueryRandR(Display* dpy, int& eventBase, int& errorBase) {
    int opcode = 0;
    return XQueryExtension(dpy, "RANDR", &opcode, &eventBase, &errorBase) &&
           XRRQueryExtension(dpy, &eventBase, &errorBase);
}

bool Lost(Display* dpy) {
    std::lock_guard l(lostMu);
    return lost.contains(dpy);
}

}  // namespace x11
