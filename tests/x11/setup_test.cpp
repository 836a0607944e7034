// The first reply of an X server to a client that connects as Xlib does:
// every form of display name, every route Xlib takes for it, every way a
// server meets the client, and the authorization Xlib offers, each beside
// what Xlib itself makes of the same name.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "support/openfds.h"
#include "support/silentx.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "x11/setup.h"

// After the test framework, whose names Xlib's macros would break. libXdmcp
// declares its DES unwrapping only where it was built with it, as Debian's is.
#define HASXDMAUTH 1
#include <X11/Xdmcp.h>
#include <X11/Xlib.h>

namespace {

using State = x11::SetupAnswer::State;

constexpr const char* kXdm = "XDM-AUTHORIZATION-1";
constexpr const char* kCookie = "MIT-MAGIC-COOKIE-1";

// Whether Xlib opens the display named name with a screen to use: it lets a
// negative screen number through, which leaves its client none.
bool xlibOpens(const std::string& name) {
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    const std::unique_ptr<Display, Closer> d(XOpenDisplay(name.c_str()));
    return d && DefaultScreen(d.get()) >= 0 && DefaultScreen(d.get()) < ScreenCount(d.get());
}

// For each form of display name, each route Xlib takes for it and each way a
// server meets the client: the answer, and the same verdict from Xlib. The
// TCP servers listen inside the test's own network namespace, on loopback
// only.
TEST(Setup, AskSetupTellsHowTheServerMeetsAClient) {
    testing_support::LoopbackNet net;
    ASSERT_TRUE(net.ok()) << "no network namespace of the test's own";
    testing_support::Xvfb open;
    testing_support::Xvfb twoScreens({"-screen", "1", "640x480x24"});
    // Past 59535 Xlib's TCP port wraps round: the local socket is the way.
    std::optional<testing_support::Xvfb> past59535;
    testing_support::StartAboveOthers(past59535, 60000);
    ASSERT_TRUE(past59535 && past59535->ok());
    // Reached only over TCP, as in a container that does not share the
    // socket folder: a bare ":N" still opens, as Xlib opens it.
    std::optional<testing_support::Xvfb> tcpOnly;
    testing_support::StartTcpOnly(tcpOnly);
    ASSERT_TRUE(tcpOnly && tcpOnly->ok());
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "home");
    const std::string cookie(16, 'k');
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", cookie));
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "home/.Xauthority", cookie));
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "wrong", std::string(16, 'w')));
    // Xlib offers an XDM key before a cookie wherever each stands in the
    // file; a server without that scheme turns it away.
    const std::string xdmKey = "rhorhorhkeykeyke";
    ASSERT_TRUE(
        testing_support::WriteAuthFile(dir / "xdmFirst", {{kXdm, xdmKey}, {kCookie, cookie}}));
    ASSERT_TRUE(
        testing_support::WriteAuthFile(dir / "xdmAfter", {{kCookie, cookie}, {kXdm, xdmKey}}));
    testing_support::Xvfb locked({"-auth", dir / "cookie"});
    ASSERT_TRUE(open.ok() && twoScreens.ok() && locked.ok());
    const testing_support::SilentDisplay silentTcp = testing_support::SilentTcpDisplay();
    const testing_support::SilentDisplay silentLocal = testing_support::SilentLocalDisplay();
    const testing_support::SilentDisplay closedTcp = testing_support::ClosedTcpDisplay();
    // Take one connection each and close it unanswered, as a server that
    // wants credentials may (SSH's forwarding does); then take the next and
    // never answer it.
    const testing_support::SilentDisplay dropping = testing_support::SilentLocalDisplay();
    const testing_support::SilentDisplay droppingTcp = testing_support::SilentTcpDisplay();
    ASSERT_FALSE(silentTcp.name.empty() || silentLocal.name.empty() || closedTcp.name.empty() ||
                 dropping.name.empty() || droppingTcp.name.empty());
    std::vector<std::jthread> droppers;
    for (int fd : {dropping.listener.get(), droppingTcp.listener.get()}) {
        droppers.emplace_back([fd] {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 60'000) == 1) base::Fd(::accept(fd, nullptr, nullptr));
        });
    }
    const std::string number = open.name().substr(1);
    const std::string tcpNumber = tcpOnly->name().substr(1);
    const std::optional<std::string> unset;

    struct Case {
        std::string name;
        State said;
        // XAUTHORITY; unset: HOME's .Xauthority, in a HOME of cookie
        // (true) or without one (false).
        std::optional<std::string> xauthority;
        bool homeCookie;
        // What the server's reason says, for a refusal.
        const char* reason = "";
    } cases[] = {
        {open.name(), State::kAccepted, unset, false},
        {"unix" + open.name() + ".0", State::kAccepted, unset, false},
        {"unix/" + open.name(), State::kAccepted, unset, false},
        {"unix/unix" + open.name(), State::kAccepted, unset, false},
        {tcpOnly->name(), State::kAccepted, unset, false},
        {tcpOnly->name() + ".0", State::kAccepted, unset, false},
        // Xlib reads each number as strtoul does: blanks and a sign may lead.
        {":+" + number, State::kAccepted, unset, false},
        {": " + number + ".+0", State::kAccepted, unset, false},
        // A screen the server has not: Xlib opens nothing.
        {open.name() + ".1", State::kNoScreen, unset, false},
        {open.name() + ".-1", State::kNoScreen, unset, false},
        {twoScreens.name() + ".1", State::kAccepted, unset, false},
        {twoScreens.name() + ".2", State::kNoScreen, unset, false},
        // Past 59535 the local socket still leads there, and the TCP port
        // wraps round to the one of the number 65536 lower.
        {past59535->name(), State::kAccepted, unset, false},
        {"unix" + past59535->name() + ".0", State::kAccepted, unset, false},
        {"127.0.0.1:" + std::to_string(std::stoi(tcpNumber) + 65536), State::kAccepted, unset,
         false},
        {"127.0.0.1:70000", State::kNoServer, unset, false},
        // Xlib goes to the local socket alone for these.
        {"unix" + tcpOnly->name(), State::kNoServer, unset, false},
        {"unix/" + tcpOnly->name(), State::kNoServer, unset, false},
        {"tcp/" + tcpOnly->name(), State::kNoServer, unset, false},
        // An empty protocol is none Xlib knows.
        {"/" + open.name(), State::kNoServer, unset, false},
        // A cookie server: the cookie from XAUTHORITY, else from HOME.
        {locked.name(), State::kRefused, unset, false, "uthoriz"},
        {locked.name(), State::kAccepted, dir / "cookie", false},
        {locked.name(), State::kAccepted, unset, true},
        {locked.name(), State::kRefused, dir / "wrong", true, "Invalid MIT-MAGIC-COOKIE-1"},
        {locked.name(), State::kRefused, dir / "missing", true, "uthoriz"},
        {locked.name(), State::kRefused, dir / "xdmFirst", false, "not supported"},
        {locked.name(), State::kRefused, dir / "xdmAfter", false, "not supported"},
        {"127.0.0.1:" + tcpNumber, State::kAccepted, unset, false},
        {"localhost:" + tcpNumber, State::kAccepted, unset, false},
        {"tcp/localhost:" + tcpNumber + ".0", State::kAccepted, unset, false},
        {"inet/127.0.0.1:" + tcpNumber, State::kAccepted, unset, false},
        {"inet6/[::1]:" + tcpNumber, State::kAccepted, unset, false},
        {"[::1]:" + tcpNumber, State::kAccepted, unset, false},
        {"::1:" + tcpNumber, State::kAccepted, unset, false},
        {"[127.0.0.1]:" + tcpNumber, State::kNoServer, unset, false},
        {silentTcp.name, State::kSilent, unset, false},
        {silentLocal.name, State::kSilent, unset, false},
        {closedTcp.name, State::kNoServer, unset, false},
        // The drop, and then nothing more.
        {dropping.name, State::kDropped, unset, false},
        {dropping.name, State::kSilent, unset, false},
        {droppingTcp.name, State::kDropped, unset, false},
        {droppingTcp.name, State::kSilent, unset, false},
        {"decnet/:0", State::kNoServer, unset, false},
        {"", State::kBadName, unset, false},
        {":", State::kBadName, unset, false},
        {":+", State::kBadName, unset, false},
        {":x1", State::kBadName, unset, false},
        {":1x", State::kBadName, unset, false},
        {":0.x", State::kBadName, unset, false},
        {":0.", State::kBadName, unset, false},
    };
    // This thread's wake-up descriptor for socket waits is made at its
    // first wait, and kept: made here, before the count.
    EXPECT_EQ(x11::AskSetup(silentTcp.name, std::chrono::milliseconds(50)).Said, State::kSilent);
    const std::ptrdiff_t fds = testing_support::OpenFds();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " XAUTHORITY=" + c.xauthority.value_or("(unset)"));
        testing_support::EnvVar xauthority("XAUTHORITY", c.xauthority);
        testing_support::EnvVar home("HOME", c.homeCookie ? dir / "home" : dir.path());
        // A server that answers has all the time a busy machine needs; a
        // silent one is waited for briefly.
        const auto wait = c.said == State::kSilent ? std::chrono::milliseconds(300)
                                                   : std::chrono::milliseconds(30'000);
        const x11::SetupAnswer a = x11::AskSetup(c.name, wait);
        EXPECT_EQ(a.Said, c.said);
        EXPECT_EQ(a.Refusal.has_value(), c.said == State::kRefused);
        if (a.Refusal) {
            EXPECT_NE(a.Refusal->find(c.reason), std::string::npos) << *a.Refusal;
        }
        if (c.said == State::kAccepted || c.said == State::kNoScreen) {
            EXPECT_GT(a.Screens, 0);
        }
        // Xlib would wait for ever on a silent server, take a dropping
        // one's next connection, and read DISPLAY for an empty name.
        if (c.said != State::kSilent && c.said != State::kDropped && !c.name.empty()) {
            EXPECT_EQ(xlibOpens(c.name), c.said == State::kAccepted);
        }
    }
    EXPECT_EQ(x11::AskSetup(twoScreens.name(), std::chrono::milliseconds(30'000)).Screens, 2);
    EXPECT_EQ(testing_support::OpenFds(), fds);
}

// What a server that knows XDM-AUTHORIZATION-1 makes of one offer.
struct Offer {
    std::string name;
    // The data unwraps under the key to the entry's first 8 bytes, the
    // client's address (for TCP the one it connected from; for a local
    // socket any number, and the process ID as the port) and a time near
    // the server's.
    bool valid = false;
    // The address and port it names, which the server refuses to see twice.
    std::string client;
};

bool readAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 60'000) != 1) return false;
        const ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads one client's set-up (little-endian, as this machine's clients send
// it) and turns it away.
std::optional<Offer> takeOffer(int listener, const std::string& entry) {
    pollfd pfd{listener, POLLIN, 0};
    if (::poll(&pfd, 1, 60'000) != 1) return std::nullopt;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const base::Fd conn(::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, 0));
    std::array<std::uint8_t, 12> head{};
    if (!conn.valid() || !readAll(conn.get(), head.data(), head.size())) return std::nullopt;
    const auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
    const std::size_t nameLen = head[6] | head[7] << 8;
    const std::size_t dataLen = head[8] | head[9] << 8;
    std::vector<std::uint8_t> rest(padded(nameLen) + padded(dataLen));
    if (!readAll(conn.get(), rest.data(), rest.size())) return std::nullopt;
    Offer offer;
    offer.name.assign(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(nameLen));
    const std::uint8_t* data = rest.data() + padded(nameLen);
    if (offer.name == kXdm && dataLen == 24) {
        std::array<std::uint8_t, 24> wrapped{}, plain{};
        std::array<std::uint8_t, 8> key{};
        std::copy(data, data + wrapped.size(), wrapped.begin());
        std::copy(entry.begin() + 8, entry.begin() + 16, key.begin());
        XdmcpUnwrap(wrapped.data(), key.data(), plain.data(), static_cast<int>(plain.size()));
        offer.client.assign(plain.begin() + 8, plain.begin() + 14);
        std::uint32_t when = 0;
        std::memcpy(&when, plain.data() + 14, 4);
        const auto skew = static_cast<std::int64_t>(ntohl(when)) - std::time(nullptr);
        std::string wantAt;
        if (peer.ss_family == AF_INET) {
            const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
            wantAt.append(reinterpret_cast<const char*>(&in.sin_addr.s_addr), 4);
            wantAt.append(reinterpret_cast<const char*>(&in.sin_port), 2);
        } else {
            const std::uint16_t pid = htons(static_cast<std::uint16_t>(::getpid()));
            wantAt = offer.client.substr(0, 4);
            wantAt.append(reinterpret_cast<const char*>(&pid), 2);
        }
        offer.valid = std::equal(entry.begin(), entry.begin() + 8, plain.begin()) &&
                      offer.client == wantAt && skew > -300 && skew < 300 &&
                      std::all_of(plain.begin() + 18, plain.end(), [](auto b) { return b == 0; });
    }
    const std::string reason = "checked";
    std::vector<std::uint8_t> refusal = {0,
                                         static_cast<std::uint8_t>(reason.size()),
                                         11,
                                         0,
                                         0,
                                         0,
                                         static_cast<std::uint8_t>(padded(reason.size()) / 4),
                                         0};
    refusal.insert(refusal.end(), reason.begin(), reason.end());
    refusal.resize(8 + padded(reason.size()), 0);
    if (::write(conn.get(), refusal.data(), refusal.size()) !=
        static_cast<ssize_t>(refusal.size())) {
        return std::nullopt;
    }
    return offer;
}

// The set-up offers an XDM key after the cookie in the file, as Xlib
// does, with the data a server of that scheme takes: over a local socket
// and over TCP, beside Xlib's own offer to the same server, which a server
// that has seen the other still takes.
TEST(Setup, AnXdmOfferIsTheOneXlibMakes) {
    testing_support::LoopbackNet net;
    ASSERT_TRUE(net.ok()) << "no network namespace of the test's own";
    testing_support::TempDir dir;
    const std::string entry = "rho-8byt" + std::string("key-8byt");
    ASSERT_TRUE(testing_support::WriteAuthFile(dir / "both",
                                               {{kCookie, std::string(16, 'k')}, {kXdm, entry}}));
    testing_support::EnvVar xauthority("XAUTHORITY", dir / "both");
    const testing_support::SilentDisplay servers[] = {testing_support::SilentLocalDisplay(),
                                                      testing_support::SilentTcpDisplay()};
    for (const testing_support::SilentDisplay& server : servers) {
        SCOPED_TRACE(server.name);
        ASSERT_FALSE(server.name.empty());
        std::vector<Offer> offers;
        std::jthread take([&] {
            for (int i = 0; i < 2; ++i) {
                if (auto o = takeOffer(server.listener.get(), entry)) offers.push_back(*o);
            }
        });
        const x11::SetupAnswer a = x11::AskSetup(server.name, std::chrono::milliseconds(30'000));
        EXPECT_EQ(a.Said, State::kRefused);
        EXPECT_EQ(a.Refusal, "checked");
        EXPECT_FALSE(xlibOpens(server.name));
        take.join();
        ASSERT_EQ(offers.size(), 2u);
        for (const Offer& o : offers) {
            EXPECT_EQ(o.name, kXdm);
            EXPECT_TRUE(o.valid);
        }
        EXPECT_NE(offers[0].client, offers[1].client);
    }
}

}  // namespace
