#include "app/host/syspower.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/timers.h"
#include "node/fakeclock.h"

namespace {

using namespace std::chrono_literals;

// Records what reaches the command service: each word pushed, "forget" for
// a cleared notice.
struct Recorder final : app::PowerAnnouncer {
    std::vector<std::string> got;
    std::vector<std::string> sources;
    int AnnouncePower(std::string_view word, std::string_view source, bool pushAnyway) override {
        EXPECT_TRUE(pushAnyway);
        got.emplace_back(word);
        sources.emplace_back(source);
        return 1;
    }
    void ForgetPower() override { got.emplace_back("forget"); }
};

// The announcer's timers on a clock that moves only when the test says so.
struct TestTimers {
    nodetest::SharedClock clock;
    std::shared_ptr<base::Timers> timers =
        std::make_shared<base::Timers>(base::Timers::AtEnd::Drop, clock.Fn());

    // Moves the clock on by d and runs what is due by then.
    void Pass(std::chrono::nanoseconds d) {
        clock.Advance(d);
        timers->RunDueForTests();
    }
};

TEST(SysPower, QuitReasonWords) {
    const struct {
        std::uint32_t code;
        const char* word;  // nullptr: nothing announced
    } cases[] = {
        {app::fourCC("logo"), "logoff"},
        {app::fourCC("rlgo"), "logoff"},
        {app::fourCC("rest"), "restart"},
        {app::fourCC("rrst"), "restart"},
        {app::fourCC("shut"), "shutdown"},
        {app::fourCC("rsdn"), "shutdown"},
        {app::fourCC("quit"), "unknown"},
        {app::fourCC("SHUT"), "unknown"},
        {1, "unknown"},
        {0, nullptr},
    };
    EXPECT_EQ(app::fourCC("shut"), 0x73687574u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const auto w = app::quitWord(c.code);
        if (c.word == nullptr) {
            EXPECT_FALSE(w);
        } else {
            ASSERT_TRUE(w);
            EXPECT_EQ(*w, c.word);
        }
    }
}

// The session manager's word that the session ends makes an ordinary quit
// a log-out; what the system itself says (a restart or shutdown queued)
// wins over it.
TEST(SysPower, QuitReasonWithTheSessionManagersWord) {
    const struct {
        std::uint32_t system;
        bool sessionEnding;
        std::uint32_t want;
    } cases[] = {
        {0, false, 0},
        {0, true, app::fourCC("logo")},
        {app::fourCC("rest"), true, app::fourCC("rest")},
        {app::fourCC("shut"), false, app::fourCC("shut")},
        {app::fourCC("logo"), false, app::fourCC("logo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.system) + (c.sessionEnding ? " ending" : ""));
        EXPECT_EQ(app::quitReason(c.system, c.sessionEnding), c.want);
    }
}

// Scripts of events and timer firings against what the command service
// sees. Steps: "off", "sleep", "wake", "quit:<code>", "fire:2" and
// "fire:60" (that many seconds pass: the reason wait and the withdrawal).
TEST(SysPower, EventScripts) {
    const struct {
        const char* name;
        std::vector<std::string> steps;
        std::vector<std::string> pushed;
    } cases[] = {
        {"power-off then 'shut' within the wait", {"off", "quit:shut", "fire:2"}, {"shutdown"}},
        {"'shut' then power-off: the power-off clears the mark",
         {"quit:shut", "off", "fire:2"},
         {"shutdown", "unknown"}},
        {"power-off alone", {"off", "fire:2"}, {"unknown"}},
        {"log-out request", {"quit:rlgo"}, {"logoff"}},
        {"a code outside the table", {"quit:xyzw"}, {"unknown"}},
        {"two quits, the withdrawal, a third",
         {"quit:shut", "quit:rest", "fire:60", "quit:rest"},
         {"shutdown", "forget", "restart"}},
        {"sleep then wake", {"sleep", "wake"}, {"sleep", "forget"}},
        {"a wake cancels a power-off's wait", {"off", "wake", "fire:2"}, {"forget"}},
        {"a sleep stops an announcement's withdrawal",
         {"quit:rest", "sleep", "fire:60"},
         {"restart", "sleep"}},
        {"the withdrawal after a power-off's word",
         {"off", "fire:2", "fire:60"},
         {"unknown", "forget"}},
        {"an ordinary quit", {"quit:0"}, {}},
        {"an ordinary quit keeps the mark", {"quit:shut", "quit:0", "quit:shut"}, {"shutdown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        TestTimers timers;
        int told = 0;
        app::SysPower p(rec,
                        {.WaitReason = 2s, .GiveUp = 60s, .Timers = timers.timers, .Told = [&told] {
                             ++told;
                         }});
        for (const auto& s : c.steps) {
            if (s == "off") {
                p.willPowerOff();
            } else if (s == "sleep") {
                p.willSleep();
            } else if (s == "wake") {
                p.didWake();
            } else if (s == "fire:2") {
                timers.Pass(2s);
            } else if (s == "fire:60") {
                timers.Pass(60s);
            } else if (s == "quit:0") {
                EXPECT_FALSE(p.systemQuit(0));
            } else {
                ASSERT_TRUE(s.starts_with("quit:") && s.size() == 9) << s;
                char code[5] = {};
                s.copy(code, 4, 5);
                EXPECT_TRUE(p.systemQuit(app::fourCC(code)));
            }
        }
        EXPECT_EQ(rec.got, c.pushed);
        int words = 0;
        for (const auto& g : rec.got)
            words += g != "forget";
        EXPECT_EQ(told, words);
        for (const auto& src : rec.sources)
            EXPECT_EQ(src, "local");
    }
}

// The current announcer's place: events before host mode push nothing, yet a
// system quit is still told from an ordinary one; a detached announcer
// pushes nothing more.
TEST(SysPower, EventsThroughTheCurrentAnnouncer) {
    app::PowerEvents events;
    EXPECT_TRUE(events.Event(app::kSystemQuit, app::fourCC("shut")));
    EXPECT_FALSE(events.Event(app::kSystemQuit, 0));
    EXPECT_FALSE(events.Event(app::kWillSleep, 0));

    Recorder rec;
    TestTimers timers;
    app::SysPower::Options o;
    o.Timers = timers.timers;
    auto p = std::make_shared<app::SysPower>(rec, std::move(o));
    events.Set(p);
    EXPECT_EQ(events.Current(), p);
    EXPECT_FALSE(events.Event(app::kWillSleep, 0));
    EXPECT_FALSE(events.Event(app::kDidWake, 0));
    EXPECT_FALSE(events.Event(static_cast<app::SysPowerKind>(99), 0));
    EXPECT_FALSE(events.Event(app::kWillPowerOff, 0));
    EXPECT_TRUE(events.Event(app::kSystemQuit, app::fourCC("rest")));
    EXPECT_FALSE(events.Event(app::kSystemQuit, 0));
    // The quit's word stopped the wait; its withdrawal is armed.
    EXPECT_EQ(timers.timers->PendingForTests(), 1u);
    timers.Pass(2s);
    EXPECT_EQ(rec.got, (std::vector<std::string>{"sleep", "forget", "restart"}));

    p->detach();
    EXPECT_EQ(timers.timers->PendingForTests(), 0u);
    timers.Pass(60s);
    EXPECT_TRUE(events.Event(app::kSystemQuit, app::fourCC("shut")));
    events.Event(app::kWillSleep, 0);
    EXPECT_EQ(rec.got.size(), 3u);
    events.Set(nullptr);
}

// The announcer's own timer thread carries a power-off's wait.
TEST(SysPower, OwnTimersAnnounceAfterTheWait) {
    struct Waiting final : app::PowerAnnouncer {
        std::mutex mu;
        std::condition_variable cv;
        std::vector<std::string> got;
        int AnnouncePower(std::string_view word, std::string_view, bool) override {
            std::lock_guard lock(mu);
            got.emplace_back(word);
            cv.notify_all();
            return 0;
        }
        void ForgetPower() override {}
    } rec;
    app::SysPower::Options o;
    o.WaitReason = 50ms;
    app::SysPower p(rec, std::move(o));
    p.willPowerOff();
    std::unique_lock lock(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lock, 30s, [&] { return !rec.got.empty(); }));
    EXPECT_EQ(rec.got, std::vector<std::string>{"unknown"});
}

}  // namespace
