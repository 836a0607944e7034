// The signal watch in the window application: the main window runs it while
// its loop runs, shown or hidden.
#include "app/termwatch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "zmproc.h"

namespace {

// The signal watcher, on a child process whose fake window waits for its
// standard input to close once told to quit. Shown or hidden, the first
// signal is an orderly quit (the hidden login service too: ending at once
// would leave what viewers held pressed on the host); later ones do nothing.
TEST(MainTerm, QuitsOnTheFirstSignalAndIgnoresTheNext) {
    for (const char* mode : {"shown", "hidden"}) {
        SCOPED_TRACE(mode);
        apptest::ZmProc p(MAINTERM_PROBE, {mode}, {});
        ASSERT_TRUE(p.ReadOutUntil("ready\n"));
        ::kill(p.pid(), SIGTERM);
        ASSERT_TRUE(p.ReadOutUntil("quitting\n"));
        ::kill(p.pid(), SIGTERM);
        ::kill(p.pid(), SIGINT);
        const apptest::Ran r = p.Wait();  // closes its input: the quit completes
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.Code, 0);
        EXPECT_NE(r.Err.find("Пришёл сигнал"), std::string::npos) << r.Err;
        EXPECT_NE(r.Out.find("ended\n"), std::string::npos) << r.Out;
    }
}

}  // namespace
