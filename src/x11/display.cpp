#include "x11/display.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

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

// The connection set-up has to be answered within this time.
constexpr int kSetupWaitMs = 1000;

// The display number of a local display name, if it is one.
std::optional<int> localDisplay(std::string_view name) {
    if (name.starts_with("unix:")) name.remove_prefix(4);
    if (!name.starts_with(':')) return std::nullopt;
    name.remove_prefix(1);
    const std::size_t dot = name.find('.');
    const std::string_view num = name.substr(0, dot);
    int n = -1;
    const auto [end, ec] = std::from_chars(num.data(), num.data() + num.size(), n);
    if (ec != std::errc() || end != num.data() + num.size() || n < 0) return std::nullopt;
    return n;
}

// Connects to the server's socket: the path first, then the abstract name
// servers on Linux also listen on.
base::Fd connectLocal(int display) {
    const std::string path = base::Format("/tmp/.X11-unix/X%d", display);
    for (bool abstract : {false, true}) {
        base::Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.valid()) return {};
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::size_t at = abstract ? 1 : 0;
        if (path.size() + at >= sizeof addr.sun_path) return {};
        std::memcpy(addr.sun_path + at, path.data(), path.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + at + path.size() +
                                                (abstract ? 0 : 1));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0) return fd;
    }
    return {};
}

// Reads exactly n bytes within the deadline.
bool readFull(int fd, std::uint8_t* p, std::size_t n,
              std::chrono::steady_clock::time_point deadline) {
    while (n > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) return false;
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace

std::optional<std::string> SetupRefusal(const std::string& name) {
    const auto display = localDisplay(name);
    if (!display) return std::nullopt;
    base::Fd fd = connectLocal(*display);
    if (!fd.valid()) return std::nullopt;
    // Connection set-up, little-endian, protocol 11.0, no authorisation.
    const std::array<std::uint8_t, 12> request = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        return std::nullopt;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kSetupWaitMs);
    // Failed: status 0, reason length, protocol version, then the reason in
    // 4-byte units.
    std::array<std::uint8_t, 8> head{};
    if (!readFull(fd.get(), head.data(), head.size(), deadline) || head[0] != 0) {
        return std::nullopt;
    }
    const std::size_t reasonLen = head[1];
    const std::size_t extra = (static_cast<std::size_t>(head[6]) | head[7] << 8) * 4;
    std::string reason(extra, '\0');
    if (!readFull(fd.get(), reinterpret_cast<std::uint8_t*>(reason.data()), extra, deadline)) {
        return std::nullopt;
    }
    reason.resize(std::min(reasonLen, extra));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\0'))
        reason.pop_back();
    return reason;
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
