#include "node/tasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Runs one task on the group and waits until it has run; how many tasks its
// thread has run, this one included.
int runOne(node::TaskGroup& g) {
    thread_local int ran = 0;
    std::promise<int> counted;
    auto n = counted.get_future();
    g.Go([&counted] { counted.set_value(++ran); });
    return n.get();
}

TEST(TaskGroup, AThreadTakesTheNextTaskAndTasksAtOnceHaveOneEach) {
    node::TaskGroup g(1h);
    int most = 0;
    // Each round gives the last task's thread room to get back to waiting; on
    // a busy machine some rounds may find it still on its way.
    for (int i = 0; i < 200 && most < 2; ++i) {
        std::this_thread::sleep_for(5ms);
        most = std::max(most, runOne(g));
    }
    EXPECT_GT(most, 1);

    // Tasks that run at the same time each have a thread of their own: all
    // of them meet before any ends.
    constexpr int kAtOnce = 4;
    std::latch all(kAtOnce);
    std::atomic<int> met = 0;
    for (int i = 0; i < kAtOnce; ++i) {
        g.Go([&] {
            all.count_down();
            const auto until = std::chrono::steady_clock::now() + 60s;
            while (!all.try_wait() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(1ms);
            if (all.try_wait()) ++met;
        });
    }
    g.Wait();
    EXPECT_EQ(met.load(), kAtOnce);
}

TEST(TaskGroup, WaitEndsIdleThreadsAndAwaitsTasksStartedMeanwhile) {
    node::TaskGroup g(1h);
    runOne(g);  // leaves an idle thread that would wait an hour
    std::atomic<int> done = 0;
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    g.Go([&] {
        gate.wait();
        // Started once Wait may be under way: it must see this one end too.
        g.Go([&] {
            std::this_thread::sleep_for(50ms);
            ++done;
        });
        ++done;
    });
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        open.set_value();
    });
    // Returns at once for the idle thread, not after its hour.
    g.Wait();
    opener.join();
    EXPECT_EQ(done.load(), 2);

    // The group works on after a Wait.
    EXPECT_GE(runOne(g), 1);
    g.Wait();
}

}  // namespace
