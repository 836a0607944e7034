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

// The first reply of a server to a client without credentials, for each form
// of display name, each way to reach the server and each way it meets the
// client.
TEST(Setup, AskSetupTellsHowTheServerMeetsAClient) {
    using State = x11::SetupAnswer::State;
    testing_support::Xvfb open;
    testing_support::Xvfb tcp({"-listen", "tcp"});
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", std::string(16, 'k')));
    testing_support::Xvfb locked({"-auth", dir / "cookie"});
    ASSERT_TRUE(open.ok() && tcp.ok() && locked.ok());
    const testing_support::SilentDisplay silentTcp = testing_support::SilentTcpDisplay();
    const testing_support::SilentDisplay silentLocal = testing_support::SilentLocalDisplay();
    const testing_support::SilentDisplay closedTcp = testing_support::ClosedTcpDisplay();
    // Takes one connection and closes it unanswered, as a server that wants
    // credentials may.
    const testing_support::SilentDisplay dropping = testing_support::SilentLocalDisplay();
    ASSERT_FALSE(silentTcp.name.empty() || silentLocal.name.empty() || closedTcp.name.empty() ||
                 dropping.name.empty());
    std::jthread dropper([fd = dropping.listener.get()] {
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 60'000) == 1) base::Fd(::accept(fd, nullptr, nullptr));
    });
    const std::string tcpNumber = tcp.name().substr(1);

    struct Case {
        std::string name;
        State said;
        bool refused;
    } cases[] = {
        {open.name(), State::kAnswered, false},
        {"unix" + open.name() + ".0", State::kAnswered, false},
        {"unix/" + open.name(), State::kAnswered, false},
        {locked.name(), State::kAnswered, true},
        {"127.0.0.1:" + tcpNumber, State::kAnswered, false},
        {"tcp/localhost:" + tcpNumber + ".0", State::kAnswered, false},
        {"inet/127.0.0.1:" + tcpNumber, State::kAnswered, false},
        {"[127.0.0.1]:" + tcpNumber, State::kAnswered, false},
        {silentTcp.name, State::kSilent, false},
        {silentLocal.name, State::kSilent, false},
        {closedTcp.name, State::kNoServer, false},
        {dropping.name, State::kDropped, false},
        {"", State::kUnknownName, false},
        {":", State::kUnknownName, false},
        {":x1", State::kUnknownName, false},
        {":0.x", State::kUnknownName, false},
        {"host::0", State::kUnknownName, false},
        {"decnet/:0", State::kUnknownName, false},
        {"127.0.0.1:70000", State::kUnknownName, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const x11::SetupAnswer a = x11::AskSetup(c.name, std::chrono::milliseconds(300));
        EXPECT_EQ(a.Said, c.said);
        EXPECT_EQ(a.Refusal.has_value(), c.refused);
        if (a.Refusal) {
            EXPECT_NE(a.Refusal->find("uthoriz"), std::string::npos) << *a.Refusal;
        }
    }
}

}  // namespace
