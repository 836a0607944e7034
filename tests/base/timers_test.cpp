// One-shot timers on a thread of their own: due by their own clock, run by
// their thread or at once on request; a task, and the end of what it holds,
// may use its own timers; the end waits for a task under way and drops or
// runs what is still pending.
#include "base/timers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "support/onend.h"
#include "support/ran.h"
#include "support/whenasleep.h"

namespace {

using namespace std::chrono_literals;

using AtEnd = base::Timers::AtEnd;
using Names = std::vector<std::string>;
using testing_support::onEnd;
using testing_support::Ran;

// A clock that moves only when the test says so; the timers' thread reads it
// too.
struct TestClock {
    std::atomic<std::chrono::steady_clock::time_point> now{std::chrono::steady_clock::time_point{} +
                                                           1h};

    base::TimerClock Fn() {
        return [this] { return now.load(); };
    }
    void Advance(std::chrono::nanoseconds d) { now = now.load() + d; }
};

Names Sorted(Names n) {
    std::sort(n.begin(), n.end());
    return n;
}

// Tasks run once each, in time order and then arming order, when due by the
// clock or all at once on request; a stopped one never runs, and a moved one
// keeps its arming order. The end of a stopped task may use the timers.
TEST(Timers, RunWhatIsDueByTheirClockOrAllAtOnce) {
    TestClock clock;
    Ran ran;
    base::Timers timers(AtEnd::Drop, clock.Fn());
    timers.After(120s, ran.Note("b"));
    timers.After(60s, ran.Note("a"));
    const base::Timer c = timers.After(121s, ran.Note("c"));
    const base::Timer stopped = timers.After(60s, [end = onEnd([&] { c.Stop(); })] {});
    const base::Timer moved = timers.After(1s, ran.Note("moved"));
    EXPECT_TRUE(moved.Reset(120s));
    timers.After(120s, ran.Note("armed last"));
    stopped.Stop();
    EXPECT_EQ(timers.PendingForTests(), 4u);
    timers.RunDueForTests();
    EXPECT_EQ(ran.Take(), Names{});
    clock.Advance(119s);
    timers.RunDueForTests();
    EXPECT_EQ(ran.Take(), Names{"a"});
    clock.Advance(2s);
    timers.RunDueForTests();
    timers.RunDueForTests();
    EXPECT_EQ(ran.Take(), (Names{"b", "moved", "armed last"})) << "each task runs once";
    EXPECT_FALSE(moved.Reset(1s)) << "it has run";
    EXPECT_FALSE(stopped.Reset(1s));
    EXPECT_EQ(timers.PendingForTests(), 0u);
    EXPECT_FALSE(base::Timer().Reset(1s));

    // An end that cannot wait runs everything pending at once, in time
    // order; the timers keep taking and running tasks afterwards.
    timers.After(2h, ran.Note("second"));
    timers.After(1h, ran.Note("first"));
    timers.RunAll();
    EXPECT_EQ(ran.Take(), (Names{"first", "second"}));
    timers.RunAll();
    EXPECT_EQ(ran.Take(), Names{}) << "each task runs once";
    timers.After(1h, ran.Note("next"));
    timers.RunDueForTests();
    EXPECT_EQ(ran.Take(), Names{});
    clock.Advance(1h);
    timers.RunDueForTests();
    EXPECT_EQ(ran.Take(), Names{"next"});
}

// Without anyone asking, the thread runs each task once its time has come
// by the real clock.
TEST(Timers, TheirThreadRunsTasksOnTime) {
    Ran ran;
    std::latch both(2);
    const auto note = [&](std::string n) {
        return [&, n] {
            ran.Note(n)();
            both.count_down();
        };
    };
    base::Timers timers(AtEnd::Drop);
    const base::Timer late = timers.After(20ms, note("late"));
    timers.After(0ms, note("now"));
    both.wait();
    late.Stop();  // it has run: nothing happens
    EXPECT_EQ(Sorted(ran.Take()), (Names{"late", "now"}));
}

// What is pending at the end is dropped or run, as the timers were made;
// the ends of what the tasks hold may still use the timers. A task given
// afterwards through a ref is treated the same way.
TEST(Timers, TheEndDropsOrRunsWhatIsPending) {
    const struct {
        AtEnd atEnd;
        Names atTheEnd;
        Names afterIt;
    } cases[] = {
        {AtEnd::Drop, {"first's end"}, {}},
        {AtEnd::Run, {"first", "armed at the end", "first's end", "second"}, {"after the end"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.atEnd == AtEnd::Run ? "run" : "drop");
        TestClock clock;
        Ran ran;
        base::TimersRef ref;
        base::Timer third;
        {
            base::Timers timers(c.atEnd, clock.Fn());
            ref = timers.Ref();
            third = timers.After(3h, ran.Note("third"));
            ref.After(2h, ran.Note("second"));
            timers.After(1h, [&, end = onEnd([&] {
                                     third.Stop();
                                     timers.After(0s, ran.Note("armed at the end"));
                                     ran.Note("first's end")();
                                 })] { ran.Note("first")(); });
            EXPECT_EQ(ran.Take(), Names{});
        }
        EXPECT_EQ(ran.Take(), c.atTheEnd);
        ref.After(1h, ran.Note("after the end"));
        EXPECT_EQ(ran.Take(), c.afterIt);
        third.Stop();
        EXPECT_FALSE(third.Reset(1s));
    }
    Ran ran;
    base::TimersRef().After(1h, ran.Note("without timers"));
    EXPECT_EQ(ran.Take(), Names{"without timers"});
}

// The thread, woken by a new task just after the clock jumped, runs a due
// task itself while the test asks for what is due or ends the timers. The
// call must not return before that task has finished: the task is held back
// until the caller sleeps, so a call that returns at once is caught.
// Stopping or moving the task under way neither waits for it nor undoes it.
TEST(Timers, WhatIsDueHasFinishedWhoeverRanIt) {
    struct Case {
        const char* call;
        AtEnd atEnd;
        std::function<void(std::unique_ptr<base::Timers>&)> run;
        Names want;  // sorted
    };
    const std::vector<Case> cases = {
        {"RunDue", AtEnd::Drop, [](auto& t) { t->RunDueForTests(); }, {"due", "on the thread"}},
        {"RunAll", AtEnd::Drop, [](auto& t) { t->RunAll(); }, {"due", "not due", "on the thread"}},
        {"the end that runs what is left",
         AtEnd::Run,
         [](auto& t) { t.reset(); },
         {"due", "not due", "on the thread"}},
        {"the end that drops what is left",
         AtEnd::Drop,
         [](auto& t) { t.reset(); },
         {"on the thread"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        TestClock clock;
        Ran ran;
        std::latch started(1), go(1);
        auto timers = std::make_unique<base::Timers>(c.atEnd, clock.Fn());
        const base::Timer busy = timers->After(1s, [&] {
            started.count_down();
            go.wait();
            ran.Note("on the thread")();
        });
        timers->After(1s, ran.Note("due"));
        clock.Advance(1s);
        timers->After(1h, ran.Note("not due"));
        // The thread is busy with the first task: the second stays for the call.
        started.wait();
        busy.Stop();
        EXPECT_FALSE(busy.Reset(1h));
        Names got;
        {
            const testing_support::WhenAsleep letGo([&] { go.count_down(); });
            c.run(timers);
            got = ran.Take();
        }
        EXPECT_EQ(Sorted(got), c.want);
    }
}

// A task, and the end of what it holds, may arm, move, stop and run tasks
// of its own timers, whether their thread or a caller runs it; two tasks
// under way at once, one on each, may each ask for what is due without
// waiting for the other.
TEST(Timers, ATaskMayUseItsOwnTimers) {
    for (const bool onThread : {true, false}) {
        SCOPED_TRACE(onThread ? "on the thread" : "by RunDue");
        TestClock clock;
        Ran ran;
        std::latch holding(1), release(1), done(1);
        base::Timers timers(AtEnd::Drop, clock.Fn());
        if (!onThread) {
            // The thread is held in a task of its own, so that the caller
            // alone runs what comes due, until the task below has gone.
            timers.After(0s, [&] {
                holding.count_down();
                release.wait();
            });
            holding.wait();
        }
        base::Timer late;
        const auto atItsEnd = [&] {
            late.Stop();
            release.count_down();
            timers.After(0s, [&] {
                ran.Note("armed as the task went")();
                done.count_down();
            });
        };
        timers.After(onThread ? 0s : 1s, [&, end = onEnd(atItsEnd)] {
            timers.After(0s, ran.Note("due at once"));
            timers.After(1h, ran.Note("not due"));
            EXPECT_TRUE(timers.After(1h, ran.Note("moved to now")).Reset(0s));
            timers.After(0s, ran.Note("stopped")).Stop();
            timers.RunDueForTests();
            ran.Note("between")();
            timers.RunAll();
            ran.Note("end")();
            late = timers.After(0s, ran.Note("stopped as the task went"));
        });
        if (!onThread) {
            clock.Advance(1s);
            timers.RunDueForTests();
        }
        done.wait();
        EXPECT_EQ(ran.Take(), (Names{"due at once", "moved to now", "between", "not due", "end",
                                     "armed as the task went"}));
    }

    TestClock clock;
    Ran ran;
    std::latch threadIn(1), callerIn(1);
    base::Timers timers(AtEnd::Drop, clock.Fn());
    timers.After(1s, [&] {
        threadIn.count_down();
        callerIn.wait();
        timers.RunDueForTests();
        ran.Note("thread's")();
    });
    timers.After(1s, [&] {
        callerIn.count_down();
        threadIn.wait();
        timers.RunDueForTests();
        ran.Note("caller's")();
    });
    clock.Advance(1s);
    timers.After(1h, [] {});
    threadIn.wait();
    timers.RunDueForTests();
    EXPECT_EQ(Sorted(ran.Take()), (Names{"caller's", "thread's"}));
}

}  // namespace
