/*
 * Checks how a spoken power word such as restart or sleep is remembered for joining sessions,
 * pushed to connected targets and turned into a decision once the connection is lost. The first
 * two parts cover the side that announces: PowerNotices holds the notice in force and AnnounceTo
 * delivers one to many targets. PowerWatch covers the side that hears the words and later loses
 * its connection. PowerNotices and PowerWatch are handed every time explicitly, so windows of many
 * minutes pass without waiting; AnnounceTo alone runs against the real clock.
 */
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/done.h"
#include "node/cmd/power.h"
#include "node/cmd/powerwatch.h"
#include "node/fakeclock.h"
#include "node/tasks.h"

namespace {

using namespace std::chrono_literals;

TEST(PowerNotices, StrengthsAndWindows) {
    // Each step notes a word at an offset from the start and expects Note's
    // answer and the notice a joining session would get right after.
    struct Step {
        // Counted from t0, not from the previous step. The steps of a case share one PowerNotices,
        // so they must be listed in time order.
        std::chrono::seconds at;
        const char* word;
        const char* by;
        bool news;
        const char* joinSees;  // "" = nothing
    };
    // A window's last second is exclusive and runs from the notice in force. The shutdown noted at
    // 1s still blocks a logoff at 600s, when it is 599 seconds old, and yields at 601s, when it is
    // exactly 600.
    struct Case {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"same word from another source is no news",
         {{0s, "restart", "remote", true, "restart"}, {10s, "restart", "local", false, "restart"}}},
        {"equal strength replaces, weaker waits for the window",
         {{0s, "restart", "remote", true, "restart"},
          {1s, "shutdown", "local", true, "shutdown"},
          {2s, "logoff", "local", false, "shutdown"},
          {600s, "logoff", "local", false, "shutdown"},
          {601s, "logoff", "local", true, "logoff"}}},
        {"sleep repeats after its window and is never replayed",
         {{0s, "sleep", "local", true, ""},
          {30s, "sleep", "local", false, ""},
          {61s, "sleep", "local", true, ""}}},
        {"stronger words replace sleep",
         {{0s, "sleep", "local", true, ""}, {5s, "unknown", "local", true, "unknown"}}},
        {"cancel is news only when it cancels something",
         {{0s, "cancel", "remote", false, ""},
          {1s, "shutdown", "remote", true, "shutdown"},
          {2s, "cancel", "remote", true, ""},
          {3s, "cancel", "remote", false, ""}}},
        {"an expired notice cancels nothing",
         {{0s, "logoff", "local", true, "logoff"}, {120s, "cancel", "local", false, ""}}},
        {"an unknown word has no strength but its own window",
         {{0s, "hibernate", "local", true, "hibernate"},
          {599s, "sleep", "local", true, ""},
          {600s, "restart", "local", true, "restart"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh for each case, so notices carry over between steps but not between cases.
        node::PowerNotices notices;
        const node::Time t0 = node::Time{} + 1h;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(s.at.count());
            EXPECT_EQ(notices.Note(s.word, s.by, t0 + s.at), s.news);
            // Asked after Note, at the same instant, to see what the step left behind. A word
            // refused as no news must leave the older notice standing.
            auto msg = notices.Current(t0 + s.at);
            if (*s.joinSees == '\0') {
                EXPECT_FALSE(msg);
            } else {
                ASSERT_TRUE(msg);
                EXPECT_EQ(msg->T, "power");
                EXPECT_EQ(msg->What, s.joinSees);
            }
        }
    }
}

TEST(PowerNotices, JoiningSessionWithinTheWindow) {
    node::PowerNotices notices;
    const node::Time t0 = node::Time{} + 1h;
    ASSERT_TRUE(notices.Note("shutdown", "local", t0));
    auto at5 = notices.Current(t0 + 5min);
    ASSERT_TRUE(at5);
    // The encoding keeps v even when it is zero and ends in a line feed, which frames the message
    // for a line reader.
    EXPECT_EQ(node::EncodeStateMsg(*at5), R"({"t":"power","v":0,"what":"shutdown","by":"local"})"
                                          "\n");
    EXPECT_FALSE(notices.Current(t0 + 11min));
    notices.Clear();
    // At t0 the shutdown would still be in its window, so the empty answer comes from Clear and
    // not from age.
    EXPECT_FALSE(notices.Current(t0));
}

// A target that records what it was told; a stuck one holds its push until
// released, however long the deadline says.
class Target final : public node::PowerTarget {
  public:
    explicit Target(bool stuck = false) : stuck_(stuck) {}
    ~Target() override { Release(); }

    void HangUp() override { hungUp = true; }
    base::Status PushBy(const node::StateMsg& m, base::Deadline deadline) override {
        if (stuck_) {
            release_.Wait();
            return base::Fail("stuck");
        }
        told = m.What;
        // Taken while the push runs, so the test can check that the deadline was still ahead and
        // no further off than the limit given.
        deadlineLeft = deadline - base::Clock::now();
        return {};
    }
    void Release() { release_.Raise(); }

    // Atomic, unlike told and deadlineLeft, which the tests read only after AnnounceTo has
    // returned.
    std::atomic<bool> hungUp{false};
    std::string told;
    std::chrono::nanoseconds deadlineLeft{};

  private:
    bool stuck_;
    base::Done release_;
};

TEST(AnnounceTo, StuckTargetDelaysNoOther) {
    auto a = std::make_shared<Target>();
    auto b = std::make_shared<Target>();
    auto stuck = std::make_shared<Target>(true);
    node::TaskGroup background;
    const int n = node::AnnounceTo({a, stuck, b}, node::PowerMsg("restart", "local"), true, true,
                                   300ms, 20ms, &background);
    // The result counts finished pushes: a and b succeed, the stuck target does not count.
    EXPECT_EQ(n, 2);
    EXPECT_EQ(a->told, "restart");
    EXPECT_EQ(b->told, "restart");
    EXPECT_GT(a->deadlineLeft, 0ns);
    EXPECT_LE(a->deadlineLeft, 300ms);
    // Every target is hung up, told or not.
    EXPECT_TRUE(a->hungUp && b->hungUp && stuck->hungUp);
    // The stuck push ignores its deadline and waits for this, so it is released before background
    // goes out of scope.
    stuck->Release();
}

TEST(AnnounceTo, HangUpWithoutPushAndNoTargets) {
    auto a = std::make_shared<Target>();
    // With the push switched off the answer is 0 although the target is hung up: hang-ups are not
    // counted.
    EXPECT_EQ(node::AnnounceTo({a}, node::PowerMsg("restart", "local"), false, true, 300ms), 0);
    EXPECT_TRUE(a->told.empty());
    EXPECT_TRUE(a->hungUp);
    EXPECT_EQ(node::AnnounceTo({}, node::PowerMsg("sleep", "local"), true, true, 300ms), 0);
}

TEST(PowerWatch, Decisions) {
    using Mode = node::PowerMode;
    struct Note {
        // Subtracted from the loss time, so a larger value is an older notice. Notes are listed
        // oldest first, because the latest one decides.
        std::chrono::seconds before;  // before the loss
        const char* word;
    };
    struct Case {
        const char* name;
        std::vector<Note> notes;
        Mode lost;
        const char* why;
    } cases[] = {
        {"no notice", {}, Mode::Retry, ""},
        {"fresh sleep parks", {{30s, "sleep"}}, Mode::Park, "sleep"},
        {"expired sleep retries", {{61s, "sleep"}}, Mode::Retry, ""},
        {"shutdown parks", {{599s, "shutdown"}}, Mode::Park, "shutdown"},
        {"expired shutdown retries", {{600s, "shutdown"}}, Mode::Retry, ""},
        {"logoff retries with its reason", {{100s, "logoff"}}, Mode::Retry, "logoff"},
        {"restart waits", {{1s, "restart"}}, Mode::Wait, "restart"},
        {"unknown waits", {{1s, "unknown"}}, Mode::Wait, "unknown"},
        {"odd word counts as unknown", {{1s, "hibernate"}}, Mode::Wait, "unknown"},
        {"cancel clears", {{5s, "restart"}, {2s, "cancel"}}, Mode::Retry, ""},
        {"the latest notice counts", {{5s, "shutdown"}, {2s, "restart"}}, Mode::Wait, "restart"},
    };
    // Two hours past the epoch leaves room to subtract the oldest note, 600 seconds.
    const node::Time loss = node::Time{} + 2h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        node::PowerWatch w;
        for (const Note& n : c.notes)
            w.Note(n.word, "remote", loss - n.before);
        // Lost makes the decision and Why then gives its reason, so they are called in this order.
        // An expired notice leaves no reason behind.
        EXPECT_EQ(w.Lost(loss), c.lost);
        EXPECT_EQ(w.Why(), c.why);
    }
}

TEST(PowerWatch, WaitTurnsIntoParkAfterFifteenMinutes) {
    nodetest::FakeClock clock;
    node::PowerWatch w;
    w.Note("restart", "remote", clock.now);
    EXPECT_EQ(w.Pending(clock.now), (std::pair<std::string, std::string>{"restart", "remote"}));
    clock.Advance(1s);
    ASSERT_EQ(w.Lost(clock.now), node::PowerMode::Wait);
    // A later notice does not change a decision already made.
    w.Note("sleep", "local", clock.now);
    EXPECT_EQ(w.Lost(clock.now), node::PowerMode::Wait);
    // The fifteen minutes run from the loss, not from the notice. The loss came at 1s, so here 900
    // seconds have passed since the notice but 899 since the loss, and the answer is still Wait;
    // one second more makes it Park.
    clock.Advance(899s);
    EXPECT_EQ(w.Retry(clock.now), node::PowerMode::Wait);
    EXPECT_EQ(w.Why(), "restart");
    clock.Advance(1s);
    EXPECT_EQ(w.Retry(clock.now), node::PowerMode::Park);
    EXPECT_EQ(w.Why(), "noreturn");
    w.Reset();
    // Without a loss there is nothing to retry, hence None.
    EXPECT_EQ(w.Retry(clock.now), node::PowerMode::None);
    EXPECT_EQ(w.Pending(clock.now), (std::pair<std::string, std::string>{}));
    // Reset dropped the sleep noted during the wait as well; had it stayed, this fresh loss would
    // park.
    EXPECT_EQ(w.Lost(clock.now), node::PowerMode::Retry);
}

}  // namespace
