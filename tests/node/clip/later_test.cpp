// The delayed work of one owner: due by its own clock, run by its thread or
// at once on request, and everything still pending run when the owner ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/clip/later.h"
#include "node/fakeclock.h"
#include "support/onend.h"
#include "support/ran.h"
#include "support/whenasleep.h"

namespace {

using namespace std::chrono_literals;

using testing_support::Ran;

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

// The timer's thread, woken by a new task just after the clock jumped, runs a
// due task itself while the test asks for what is due. The call must not
// return before that task has finished: the task is held back until the
// caller sleeps, so one that returns at once is caught.
TEST(Later, WhatIsDueHasFinishedWhoeverRanIt) {
    struct Case {
        const char* call;
        std::function<void(std::unique_ptr<node::Later>&)> run;
        std::vector<std::string> want;  // sorted
    };
    const std::vector<Case> cases = {
        {"RunDue", [](auto& later) { later->RunDue(); }, {"due", "on the thread"}},
        {"RunAll", [](auto& later) { later->RunAll(); }, {"due", "not due", "on the thread"}},
        {"the end", [](auto& later) { later.reset(); }, {"due", "not due", "on the thread"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        nodetest::SharedClock clock;
        Ran ran;
        std::latch started(1), go(1);
        auto later = std::make_unique<node::Later>(clock.Fn());
        later->After(1s, [&] {
            started.count_down();
            go.wait();
            ran.Note("on the thread")();
        });
        later->After(1s, ran.Note("due"));
        clock.Advance(1s);
        later->After(1h, ran.Note("not due"));
        // The thread is busy with the first task: the second stays for the call.
        started.wait();
        std::vector<std::string> got;
        {
            const testing_support::WhenAsleep letGo([&] { go.count_down(); });
            c.run(later);
            got = ran.Take();
        }
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
    }
}

// A task, and the end of what it holds, may queue and run tasks of its own
// timer, whether the timer's thread or a caller runs it; two tasks under way
// at once, one on each, may each ask for what is due without waiting for the
// other.
TEST(Later, ATaskMayUseItsOwnTimer) {
    for (const bool onThread : {true, false}) {
        SCOPED_TRACE(onThread ? "on the thread" : "by RunDue");
        nodetest::SharedClock clock;
        Ran ran;
        std::latch done(1);
        node::Later later(clock.Fn());
        const auto queueAtEnd = [&] {
            later.After(0s, [&] {
                ran.Note("queued as the task went")();
                done.count_down();
            });
        };
        later.After(onThread ? 0s : 1s, [&, end = testing_support::onEnd(queueAtEnd)] {
            later.After(0s, ran.Note("due at once"));
            later.After(1h, ran.Note("not due"));
            later.RunDue();
            ran.Note("between")();
            later.RunAll();
            ran.Note("end")();
        });
        if (!onThread) {
            clock.Advance(1s);
            later.RunDue();
        }
        done.wait();
        EXPECT_EQ(ran.Take(), (std::vector<std::string>{"due at once", "between", "not due", "end",
                                                        "queued as the task went"}));
    }

    nodetest::SharedClock clock;
    Ran ran;
    std::latch threadIn(1), callerIn(1);
    node::Later later(clock.Fn());
    later.After(1s, [&] {
        threadIn.count_down();
        callerIn.wait();
        later.RunDue();
        ran.Note("thread's")();
    });
    later.After(1s, [&] {
        callerIn.count_down();
        threadIn.wait();
        later.RunDue();
        ran.Note("caller's")();
    });
    clock.Advance(1s);
    later.After(1h, [] {});
    threadIn.wait();
    later.RunDue();
    auto got = ran.Take();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"caller's", "thread's"}));
}

}  // namespace
