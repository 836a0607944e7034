// Connections opened, used and closed on many threads at once, as host mode's
// parts and the display probe do when the program starts. The extension
// libraries keep records shared by all connections; one lost to two threads
// at once takes what it held with it, which the sanitizer build the suite
// runs reports as a leak, failing this test's process.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <optional>
#include <thread>
#include <vector>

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

}  // namespace
