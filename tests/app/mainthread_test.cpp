// The plain loop's own ways; the contract it shares with the Qt one is
// tested over both in tests/app/ui/qtmainthread_test.cpp.
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/done.h"
#include "support/queueloop.h"

namespace {

using namespace std::chrono_literals;

// A QueueLoop running on a thread of its own for the length of a test.
class RunningLoop {
  public:
    RunningLoop() : thread_([this] { loop.Run(); }) {}
    ~RunningLoop() {
        loop.Stop();
        thread_.join();
    }
    testing_support::QueueLoop loop;

  private:
    std::thread thread_;
};

// On the loop's own thread Call runs the function at once.
TEST(QueueLoop, CallOnTheLoopThreadRunsAtOnce) {
    RunningLoop r;
    std::string log;
    ASSERT_TRUE(r.loop.Call(
        [&] {
            log += "a";
            EXPECT_TRUE(r.loop.Call([&] { log += "b"; }, base::After(1min)));
            log += "c";
        },
        base::After(1min)));
    EXPECT_EQ(log, "abc");
}

// A function that has started when the deadline passes is waited for: it
// may be using the caller's variables. On a busy machine the function may
// not start before a short deadline; the case is tried again with more time.
TEST(QueueLoop, CallWaitsForAFunctionAlreadyRunning) {
    RunningLoop r;
    for (const std::chrono::milliseconds limit : {50ms, 500ms, 5000ms, 50000ms}) {
        base::Done started, release, finished;
        const base::Deadline deadline = base::After(limit);
        std::string seen;
        bool result = false;
        std::thread caller([&] {
            std::string mine = "caller's";
            result = r.loop.Call(
                [&] {
                    started.Raise();
                    release.Wait();
                    seen = mine;
                },
                deadline);
            finished.Raise();
        });
        while (!started.Raised() && !finished.Raised())
            std::this_thread::sleep_for(1ms);
        if (!started.Raised()) {
            caller.join();
            EXPECT_FALSE(result);
            continue;
        }
        while (base::Clock::now() <= deadline)
            std::this_thread::sleep_for(5ms);
        release.Raise();
        caller.join();
        EXPECT_TRUE(result);
        EXPECT_EQ(seen, "caller's");
        return;
    }
    ADD_FAILURE() << "the function never started";
}

// Stop from a posted function ends Run after it; later posts are refused.
TEST(QueueLoop, StopFromInsideEndsRun) {
    testing_support::QueueLoop loop;
    std::string log;
    ASSERT_TRUE(loop.Post([&] { log += "a"; }));
    ASSERT_TRUE(loop.Post([&] {
        log += "b";
        loop.Stop();
    }));
    ASSERT_TRUE(loop.Post([&] { log += "c"; }));
    loop.Run();
    EXPECT_EQ(log, "ab");
    EXPECT_FALSE(loop.Post([&] { log += "d"; }));
    EXPECT_EQ(log, "ab");
}

}  // namespace
