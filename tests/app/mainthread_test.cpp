#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/queueloop.h"
#include "base/done.h"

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
    app::QueueLoop loop;

  private:
    std::thread thread_;
};

TEST(QueueLoop, PostedFunctionsRunInOrderOnTheLoopThread) {
    RunningLoop r;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(r.loop.Post([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    bool onThread = false;
    std::thread::id callThread;
    ASSERT_TRUE(r.loop.Call(
        [&] {
            onThread = r.loop.OnThread();
            callThread = std::this_thread::get_id();
        },
        base::After(1min)));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    ASSERT_EQ(threads.size(), 3u);
    for (const auto& t : threads)
        EXPECT_EQ(t, callThread);
    EXPECT_NE(callThread, std::this_thread::get_id());
    EXPECT_TRUE(onThread);
    EXPECT_FALSE(r.loop.OnThread());
}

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

// After Stop nothing runs, and neither Post nor Call waits.
TEST(QueueLoop, StoppedLoopRunsNothingAndBlocksNoOne) {
    app::QueueLoop loop;
    loop.Stop();
    auto held = std::make_shared<int>(0);
    EXPECT_FALSE(loop.Post([held] { ++*held; }));
    EXPECT_EQ(held.use_count(), 1);  // dropped at once, not kept
    bool ran = false;
    EXPECT_FALSE(loop.Call([&] { ran = true; }, base::After(1h)));
    loop.Run();  // returns at once
    EXPECT_FALSE(ran);
    EXPECT_EQ(*held, 0);
}

// Stop drops what is still queued and wakes a caller waiting on it.
TEST(QueueLoop, StopWakesAWaitingCall) {
    app::QueueLoop loop;  // not running: nothing is taken from the queue
    auto held = std::make_shared<int>(0);
    ASSERT_TRUE(loop.Post([held] { ++*held; }));
    bool ran = false;
    bool result = true;
    std::thread caller([&] { result = loop.Call([&] { ran = true; }, base::After(1h)); });
    loop.Stop();
    caller.join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1);
}

// A call whose deadline passes before its function starts gives up, and the
// function never runs, even when the loop starts afterwards.
TEST(QueueLoop, CallPastItsDeadlineNeverRuns) {
    app::QueueLoop loop;
    bool ran = false;
    EXPECT_FALSE(loop.Call([&] { ran = true; }, base::After(20ms)));
    std::thread t([&] { loop.Run(); });
    bool after = false;
    EXPECT_TRUE(loop.Call([&] { after = true; }, base::After(1min)));
    loop.Stop();
    t.join();
    EXPECT_TRUE(after);
    EXPECT_FALSE(ran);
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
    app::QueueLoop loop;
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
