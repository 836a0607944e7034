// Before Xlib (through display.h), whose Status macro would break the
// Status of base's sockets.
#include "base/net.h"

#include "x11/display.h"

#include <X11/Xauth.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
#include <utility>
#include <vector>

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

// A display name as Xlib (through libxcb) reads it:
// [protocol/]host:display[.screen], the protocol ending at the last slash
// and the host at the last colon.
struct Address {
    std::string protocol;
    std::string host;
    int display = 0;

    // A host (other than "unix") names a server over TCP, unless the
    // protocol asks for the local socket.
    bool overTcp() const { return protocol != "unix" && !host.empty() && host != "unix"; }
};

bool digits(std::string_view s, int& out) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

std::optional<Address> readName(std::string_view name) {
    Address a;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        a.protocol = name.substr(0, slash);
        name.remove_prefix(slash + 1);
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view number = name.substr(colon + 1);
    int screen = 0;
    if (const std::size_t dot = number.find('.'); dot != std::string_view::npos) {
        if (!digits(number.substr(dot + 1), screen)) return std::nullopt;
        number = number.substr(0, dot);
    }
    if (!digits(number, a.display) || a.display > 65535 - kTcpPort) return std::nullopt;
    a.host = name.substr(0, colon);
    return a;
}

// How a route ended: a connection, a server that did not take it in time,
// or none there.
struct Route {
    std::unique_ptr<base::TcpConn> conn;
    bool late = false;
};

std::chrono::nanoseconds left(Clock::time_point deadline) {
    return std::max<std::chrono::nanoseconds>(deadline - Clock::now(), std::chrono::nanoseconds(1));
}

Route routeOf(base::Result<std::unique_ptr<base::TcpConn>> r) {
    if (r) return {std::move(*r), false};
    return {nullptr, base::Is(r.error(), base::kTimeout)};
}

// TCP to host (a bracketed IPv6 address taken as one), at the display's
// port, every address of the host in turn.
Route dialTcp(const Address& a, std::string host, Clock::time_point deadline) {
    if (!a.protocol.empty() && a.protocol != "tcp" && a.protocol != "inet" &&
        a.protocol != "inet6") {
        return {};
    }
    std::string network = "tcp";
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        // Only a literal IPv6 address goes in brackets; nothing is looked up.
        host = host.substr(1, host.size() - 2);
        network = "tcp6";
        in6_addr literal{};
        if (::inet_pton(AF_INET6, host.c_str(), &literal) != 1) return {};
    }
    return routeOf(
        base::Dial(network, base::JoinHostPort(host, kTcpPort + a.display), left(deadline)));
}

// Where Xlib connects for the name, in its order: a host (other than
// "unix") over TCP; otherwise the local socket, abstract name first, then
// the path, and for a bare ":N" then TCP on this machine, where a server that
// does not share its socket folder (a container's) still listens.
Route connectTo(const Address& a, Clock::time_point deadline) {
    if (a.overTcp()) return dialTcp(a, a.host, deadline);
    if (a.protocol.empty() || a.protocol == "unix") {
        const std::string path = base::Format("/tmp/.X11-unix/X%d", a.display);
        for (const std::string& where : {"@" + path, path}) {
            auto r = base::DialUnix(where, left(deadline));
            if (r) return {std::move(*r), false};
            if (base::Is(r.error(), base::kTimeout)) return {nullptr, true};
            // An abstract socket there that fails otherwise than by being
            // absent or refused ends the search, as it ends Xlib's.
            if (where.starts_with('@') && !base::IsSys(r.error(), ENOENT) &&
                !base::IsSys(r.error(), ECONNREFUSED)) {
                return {};
            }
        }
    }
    if (a.protocol.empty() && a.host.empty()) return dialTcp(a, "localhost", deadline);
    return {};
}

// The authorization Xlib sends to this server: the best entry of the
// authority file (XAUTHORITY, else ~/.Xauthority) for the server's address
// and display number. The address is this machine's name for a local socket
// and a loopback peer, the peer's address otherwise.
struct XauFree {
    void operator()(Xauth* a) const { XauDisposeAuth(a); }
};

std::unique_ptr<Xauth, XauFree> authFor(int fd, int display) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return nullptr;
    unsigned short family = FamilyLocal;
    std::string address;
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    const bool v4mapped = peer.ss_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&in6);
    if (peer.ss_family == AF_INET6 && !v4mapped) {
        if (!IN6_IS_ADDR_LOOPBACK(&in6)) {
            family = FamilyInternet6;
            address.assign(reinterpret_cast<const char*>(in6.s6_addr), sizeof in6.s6_addr);
        }
    } else if (peer.ss_family == AF_INET || v4mapped) {
        in_addr v4{};
        std::memcpy(&v4,
                    v4mapped ? static_cast<const void*>(in6.s6_addr + 12)
                             : &reinterpret_cast<const sockaddr_in&>(peer).sin_addr,
                    sizeof v4);
        if (v4.s_addr != htonl(INADDR_LOOPBACK)) {
            family = FamilyInternet;
            address.assign(reinterpret_cast<const char*>(&v4), sizeof v4);
        }
    } else if (peer.ss_family != AF_UNIX) {
        return nullptr;
    }
    if (family == FamilyLocal) {
        std::array<char, 256> host{};
        if (::gethostname(host.data(), host.size() - 1) != 0) return nullptr;
        address = host.data();
    }
    const std::string number = std::to_string(display);
    std::string kind = "MIT-MAGIC-COOKIE-1";
    char* kinds[] = {kind.data()};
    const int kindLengths[] = {static_cast<int>(kind.size())};
    return std::unique_ptr<Xauth, XauFree>(XauGetBestAuthByAddr(
        family, static_cast<unsigned short>(address.size()), address.data(),
        static_cast<unsigned short>(number.size()), number.data(), 1, kinds, kindLengths));
}

void putPadded(std::vector<std::uint8_t>& out, const char* p, std::size_t n) {
    out.insert(out.end(), p, p + n);
    out.resize((out.size() + 3) / 4 * 4, 0);
}

// The connection set-up: little-endian, protocol 11.0, with the
// authorization when there is one.
std::vector<std::uint8_t> setupRequest(const Xauth* auth) {
    const std::size_t nameLen = auth != nullptr ? auth->name_length : 0;
    const std::size_t dataLen = auth != nullptr ? auth->data_length : 0;
    std::vector<std::uint8_t> out = {'l',
                                     0,
                                     11,
                                     0,
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(nameLen),
                                     static_cast<std::uint8_t>(nameLen >> 8),
                                     static_cast<std::uint8_t>(dataLen),
                                     static_cast<std::uint8_t>(dataLen >> 8),
                                     0,
                                     0};
    if (auth != nullptr) {
        putPadded(out, auth->name, nameLen);
        putPadded(out, auth->data, dataLen);
    }
    return out;
}

// A reply that did not come whole: the wait ran out, or the server closed
// or broke the connection.
SetupAnswer unanswered(const base::Error& e) {
    return {
        base::Is(e, base::kTimeout) ? SetupAnswer::State::kSilent : SetupAnswer::State::kDropped,
        std::nullopt};
}

}  // namespace

SetupAnswer AskSetup(const std::string& name, std::chrono::milliseconds wait) {
    const auto address = readName(name);
    if (!address) return {SetupAnswer::State::kBadName, std::nullopt};
    const auto deadline = Clock::now() + wait;
    const Route route = connectTo(*address, deadline);
    if (route.late) return {SetupAnswer::State::kSilent, std::nullopt};
    if (!route.conn) return {SetupAnswer::State::kNoServer, std::nullopt};
    base::TcpConn& conn = *route.conn;
    conn.SetDeadline(deadline);
    const auto auth = authFor(conn.NativeHandle(), address->display);
    if (auto sent = conn.Write(setupRequest(auth.get())); !sent) return unanswered(sent.error());
    // Every reply starts with 8 bytes: the status (0 failed, 1 success, 2
    // authenticate), for a failure the reason's length, then the length of
    // the rest in 4-byte units in the last two. Xlib reads the whole reply,
    // so a server that stops halfway holds it just the same.
    std::array<std::uint8_t, 8> head{};
    if (auto got = base::ReadFull(conn, head); !got) return unanswered(got.error());
    const std::size_t extra = (static_cast<std::size_t>(head[6]) | head[7] << 8) * 4;
    std::string rest(extra, '\0');
    if (auto got =
            base::ReadFull(conn, {reinterpret_cast<std::uint8_t*>(rest.data()), rest.size()});
        !got) {
        return unanswered(got.error());
    }
    if (head[0] == 1) return {SetupAnswer::State::kAccepted, std::nullopt};
    // A failure's reason has its own length; the request to authenticate
    // further is all reason.
    if (head[0] == 0) rest.resize(std::min<std::size_t>(head[1], extra));
    while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\0'))
        rest.pop_back();
    return {SetupAnswer::State::kRefused, std::move(rest)};
}

std::optional<std::string> SetupRefusal(const std::string& name) {
    const auto address = readName(name);
    if (!address || address->overTcp()) return std::nullopt;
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
