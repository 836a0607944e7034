// The delayed work of one owner: due by its own clock, run by its thread or
// at once on request, and everything still pending run when the owner ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "node/clip/later.h"
#include "node/fakeclock.h"

namespace {

using namespace std::chrono_literals;

// What the tasks did, in order.
struct Ran {
    std::mutex mu;
    std::vector<std::string> names;
    std::function<void()> Note(std::string name) {
        return [this, name] {
            std::lock_guard lock(mu);
            names.push_back(name);
        };
    }
    std::vector<std::string> Take() {
        std::lock_guard lock(mu);
        return std::exchange(names, {});
    }
};

TEST(Later, RunsWhatIsDueByItsClock) {
    nodetest::SharedClock clock;
    Ran ran;
    node::Later later(clock.Fn());
    later.After(120s, ran.Note("b"));
    later.After(60s, ran.Note("a"));
    later.After(121s, ran.Note("c"));
    later.RunDue();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{});
    clock.Advance(119s);
    later.RunDue();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{"a"});
    clock.Advance(1s);
    later.RunDue();
    later.RunDue();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{"b"}) << "each task runs once";
}

// Without anyone asking, the thread runs each task once its time has come.
TEST(Later, ItsThreadRunsTasksOnTime) {
    Ran ran;
    node::Later later;
    later.After(20ms, ran.Note("late"));
    later.After(0ms, ran.Note("now"));
    std::vector<std::string> got;
    for (int i = 0; i < 2000 && got.size() < 2; ++i) {
        for (auto& n : ran.Take())
            got.push_back(n);
        std::this_thread::sleep_for(10ms);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"late", "now"}));
}

TEST(Later, TheOwnersEndRunsWhatIsPending) {
    nodetest::SharedClock clock;
    Ran ran;
    node::LaterRef ref;
    {
        node::Later later(clock.Fn());
        ref = later.Ref();
        ref.After(2h, ran.Note("second"));
        later.After(1h, ran.Note("first"));
        EXPECT_EQ(ran.Take(), std::vector<std::string>{});
    }
    EXPECT_EQ(ran.Take(), (std::vector<std::string>{"first", "second"}));
    // Nothing is left to run it later: it runs at once.
    ref.After(1h, ran.Note("after the end"));
    EXPECT_EQ(ran.Take(), std::vector<std::string>{"after the end"});
    node::LaterRef none;
    none.After(1h, ran.Note("without an owner"));
    EXPECT_EQ(ran.Take(), std::vector<std::string>{"without an owner"});
}

// An end that cannot wait runs everything pending at once, in time order;
// the timer keeps taking and running tasks afterwards.
TEST(Later, RunAllRunsWhatIsPendingAndGoesOn) {
    nodetest::SharedClock clock;
    Ran ran;
    node::Later later(clock.Fn());
    later.After(2h, ran.Note("second"));
    later.After(1h, ran.Note("first"));
    later.RunAll();
    EXPECT_EQ(ran.Take(), (std::vector<std::string>{"first", "second"}));
    later.RunAll();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{}) << "each task runs once";
    later.After(1h, ran.Note("next"));
    later.RunDue();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{});
    clock.Advance(1h);
    later.RunDue();
    EXPECT_EQ(ran.Take(), std::vector<std::string>{"next"});
}

}  // namespace
