// Connections opened, used and closed on many threads at once, as host mode's
// parts and the display probe do when the program starts. The extension
// libraries keep records shared by all connections; one lost to two threads
// at once takes what it held with it, which the sanitizer build the suite
// runs reports as a leak, failing this test's process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "support/silentx.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
// After the test framework, whose names Xlib's macros would break; Xlib
// (through display.h) before the extensions' headers, which expect it.
#include "x11/display.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

namespace {

std::atomic<bool> othersCalled{false};

int othersHandler(Display*) {
    othersCalled = true;
    return 0;
}

// Xlib has one loss handler for the whole process. A toolkit that connects
// after the first opening puts in its own (Qt's ends the process); the next
// opening takes it back, so a lost server is only recorded.
TEST(Connections, EachOpeningTakesBackTheLossHandler) {
    std::optional<testing_support::Xvfb> server(std::in_place);
    ASSERT_TRUE(server->ok());
    ASSERT_TRUE(x11::OpenDisplay(server->name()));
    XSetIOErrorHandler(othersHandler);
    auto dpy = x11::OpenDisplay(server->name());
    ASSERT_TRUE(dpy);
    server.reset();  // killed and reaped
    for (int i = 0; i < 100 && !x11::Lost(dpy->get()); ++i)
        XSync(dpy->get(), False);
    EXPECT_TRUE(x11::Lost(dpy->get()));
    EXPECT_FALSE(othersCalled);
}

TEST(Connections, ManyThreadsOpenUseAndCloseThemAtOnce) {
    testing_support::Xvfb server;
    ASSERT_TRUE(server.ok());
    constexpr int kThreads = 8;
    constexpr int kRounds = 20;
    std::atomic<int> opened = 0;
    for (int round = 0; round < kRounds; ++round) {
        std::barrier start(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                auto dpy = x11::OpenDisplay(server.name());
                if (!dpy) return;
                ++opened;
                Display* d = dpy->get();
                int ev = 0, err = 0, major = 0, minor = 0;
                // Each thread starts with another extension, as the back-ends do.
                for (int i = 0; i < 4; ++i) {
                    switch ((t + i) % 4) {
                        case 0:
                            XTestQueryExtension(d, &ev, &err, &major, &minor);
                            break;
                        case 1:
                            XScreenSaverQueryExtension(d, &ev, &err);
                            break;
                        case 2:
                            DPMSQueryExtension(d, &ev, &err);
                            break;
                        case 3:
                            XShmQueryExtension(d);
                            break;
                    }
                }
            });
        }
        for (auto& t : threads)
            t.join();
    }
    EXPECT_EQ(opened, kThreads * kRounds);
}

// The descriptors this process holds.
std::ptrdiff_t fdCount() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

// The first reply of a server to a client that connects as Xlib does, for
// each form of display name, each route Xlib takes for it and each way a
// server meets the client. The TCP servers listen inside the test's own
// network namespace, on loopback only.
TEST(Setup, AskSetupTellsHowTheServerMeetsAClient) {
    using State = x11::SetupAnswer::State;
    testing_support::LoopbackNet net;
    ASSERT_TRUE(net.ok()) << "no network namespace of the test's own";
    testing_support::Xvfb open;
    // Reached only over TCP, as in a container that does not share the
    // socket folder: a bare ":N" still opens, as Xlib opens it.
    std::optional<testing_support::Xvfb> tcpOnly;
    testing_support::StartTcpOnly(tcpOnly);
    ASSERT_TRUE(tcpOnly && tcpOnly->ok());
    testing_support::TempDir dir;
    std::filesystem::create_directories(dir / "home");
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", std::string(16, 'k')));
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "home/.Xauthority", std::string(16, 'k')));
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "wrong", std::string(16, 'w')));
    testing_support::Xvfb locked({"-auth", dir / "cookie"});
    ASSERT_TRUE(open.ok() && locked.ok());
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
        // Xlib goes to the local socket alone for these.
        {"unix" + tcpOnly->name(), State::kNoServer, unset, false},
        {"unix/" + tcpOnly->name(), State::kNoServer, unset, false},
        {"tcp/" + tcpOnly->name(), State::kNoServer, unset, false},
        // A cookie server: the cookie from XAUTHORITY, else from HOME.
        {locked.name(), State::kRefused, unset, false, "uthoriz"},
        {locked.name(), State::kAccepted, dir / "cookie", false},
        {locked.name(), State::kAccepted, unset, true},
        {locked.name(), State::kRefused, dir / "wrong", true, "Invalid MIT-MAGIC-COOKIE-1"},
        {locked.name(), State::kRefused, dir / "missing", true, "uthoriz"},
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
        {":x1", State::kBadName, unset, false},
        {":0.x", State::kBadName, unset, false},
        {"127.0.0.1:70000", State::kBadName, unset, false},
    };
    // This thread's wake-up descriptor for socket waits is made at its
    // first wait, and kept: made here, before the count.
    EXPECT_EQ(x11::AskSetup(silentTcp.name, std::chrono::milliseconds(50)).Said, State::kSilent);
    const std::ptrdiff_t fds = fdCount();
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
    }
    EXPECT_EQ(fdCount(), fds);
}

}  // namespace
