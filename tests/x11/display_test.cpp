// Connections opened, used and closed on many threads at once, as host mode's
// parts and the display probe do when the program starts. The extension
// libraries keep records shared by all connections; one lost to two threads
// at once takes what it held with it, which the sanitizer build the suite
// runs reports as a leak, failing this test's process.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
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
