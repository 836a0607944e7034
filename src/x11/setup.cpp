#include "x11/setup.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/net.h"
#include "x11/setupauth.h"

namespace x11 {

namespace {

// SetupRefusal waits this long for the reply.
constexpr auto kRefusalWait = std::chrono::milliseconds(1000);
// The first X display's TCP port.
constexpr unsigned kTcpPort = 6000;

// A display name as libxcb reads it: [protocol/]host:display[.screen], the
// protocol ending at the last slash and the host at the last colon.
struct Address {
    // What stands before the last slash; none without a slash. An empty
    // one is still one, and names no route Xlib knows.
    std::optional<std::string> protocol;
    std::string host;
    int display = 0;
    int screen = 0;

    // A host (other than "unix") names a server over TCP, unless the
    // protocol asks for the local socket.
    bool overTcp() const { return protocol != "unix" && !host.empty() && host != "unix"; }
    // Xlib's port is 16 bits wide: past display 59535 it wraps round, and
    // Xlib dials where it wraps to.
    int port() const {
        return static_cast<std::uint16_t>(kTcpPort + static_cast<unsigned>(display));
    }
};

// A number as libxcb reads it: by strtoul (blanks and a sign may lead),
// kept in an int. False when no digits start s.
bool readNumber(const char* s, const char*& end, int& out) {
    char* stop = nullptr;
    const unsigned long n = std::strtoul(s, &stop, 10);
    if (stop == s) return false;
    end = stop;
    out = static_cast<int>(n);
    return true;
}

std::optional<Address> readName(const std::string& full) {
    Address a;
    std::string_view name = full;
    if (const std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        a.protocol = std::string(name.substr(0, slash));
        name.remove_prefix(slash + 1);
    }
    const std::size_t colon = name.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string numbers(name.substr(colon + 1));
    const char* end = nullptr;
    if (!readNumber(numbers.c_str(), end, a.display)) return std::nullopt;
    if (*end != '\0' && (*end != '.' || !readNumber(end + 1, end, a.screen) || *end != '\0')) {
        return std::nullopt;
    }
    a.host = name.substr(0, colon);
    return a;
}

// How a route ended: a connection, a server that did not take it in time,
// or none there.
struct Route {
    std::unique_ptr<base::TcpConn> conn;
    bool late = false;
};

std::chrono::nanoseconds left(base::Deadline deadline) {
    return std::max<std::chrono::nanoseconds>(deadline - base::Clock::now(),
                                              std::chrono::nanoseconds(1));
}

Route routeOf(base::Result<std::unique_ptr<base::TcpConn>> r) {
    if (r) return {std::move(*r), false};
    return {nullptr, base::Is(r.error(), base::kTimeout)};
}

// TCP to host (a bracketed IPv6 address taken as one), at the display's
// port, every address of the host in turn.
Route dialTcp(const Address& a, std::string host, base::Deadline deadline) {
    if (a.protocol && a.protocol != "tcp" && a.protocol != "inet" && a.protocol != "inet6") {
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
    return routeOf(base::Dial(network, base::JoinHostPort(host, a.port()), left(deadline)));
}

// Where Xlib connects for the name, in its order: a host (other than
// "unix") over TCP; otherwise the local socket, abstract name first, then
// the path, and for a bare ":N" then TCP on this machine, where a server that
// does not share its socket folder (a container's) still listens.
Route connectTo(const Address& a, base::Deadline deadline) {
    if (a.overTcp()) return dialTcp(a, a.host, deadline);
    if (!a.protocol || a.protocol == "unix") {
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
    if (!a.protocol && a.host.empty()) return dialTcp(a, "localhost", deadline);
    return {};
}

void putPadded(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
}

// The connection set-up: little-endian, protocol 11.0, with the
// authorization when there is one.
std::vector<std::uint8_t> setupRequest(const std::optional<SetupAuth>& auth) {
    const std::size_t nameLen = auth ? auth->Name.size() : 0;
    const std::size_t dataLen = auth ? auth->Data.size() : 0;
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
    if (auth) {
        putPadded(out, auth->Name);
        putPadded(out, auth->Data);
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

// Where a success reply's count of screens stands after its 8-byte head:
// behind the release number, the resource ID base and mask, the motion
// buffer size, the vendor's length and the longest request.
constexpr std::size_t kScreensAt = 20;

// The server let the client in: Xlib then takes the name's screen, which
// must be one of the server's. A negative number, which Xlib lets through to
// leave its client no screen to use, is beyond them too.
SetupAnswer admitted(const Address& a, const std::string& rest) {
    SetupAnswer said{SetupAnswer::State::kAccepted, std::nullopt};
    // A reply too short to count its screens has none.
    said.Screens = rest.size() > kScreensAt ? static_cast<std::uint8_t>(rest[kScreensAt]) : 0;
    if (static_cast<unsigned>(a.screen) >= static_cast<unsigned>(said.Screens)) {
        said.Said = SetupAnswer::State::kNoScreen;
    }
    return said;
}

}  // namespace

SetupAnswer AskSetup(const std::string& name, std::chrono::milliseconds wait) {
    const auto address = readName(name);
    if (!address) return {SetupAnswer::State::kBadName, std::nullopt};
    const base::Deadline deadline = base::After(wait);
    const Route route = connectTo(*address, deadline);
    if (route.late) return {SetupAnswer::State::kSilent, std::nullopt};
    if (!route.conn) return {SetupAnswer::State::kNoServer, std::nullopt};
    base::TcpConn& conn = *route.conn;
    conn.SetDeadline(deadline);
    const auto auth = AuthFor(conn.NativeHandle(), address->display);
    if (auto sent = conn.Write(setupRequest(auth)); !sent) return unanswered(sent.error());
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
    if (head[0] == 1) return admitted(*address, rest);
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

}  // namespace x11
