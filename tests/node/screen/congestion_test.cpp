#include "node/screen/congestion.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "node/fakeclock.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using nodetest::FakeClock;
using nodetest::LogCapture;
using Lines = std::vector<std::string>;

constexpr auto kInterval = 66ms;
const std::string kLoweredSlow =
    "Screen: quality lowered from the requested 60, now 50 - frames take too long to send: the "
    "channel is not keeping up";

class CongestionTest : public ::testing::Test {
  protected:
    // A send report `gap` after the previous one.
    void Send(std::chrono::nanoseconds took, std::chrono::nanoseconds gap = kInterval,
              std::chrono::nanoseconds interval = kInterval, std::int64_t n = 1000) {
        clock.Advance(gap);
        c.Observe(took, n, interval);
    }
    void Slow(std::chrono::nanoseconds interval = kInterval) {
        Send(interval * 9 / 10, interval, interval);
    }
    // Just under a quarter of the 66 ms budget.
    void Calm(std::chrono::nanoseconds gap = 10ms) { Send(16ms, gap); }
    // Just over a quarter of it, and not slow.
    void Middle(std::chrono::nanoseconds took = 17ms) { Send(took, kInterval); }

    // One loop pass in which the viewer was late.
    void Late(std::chrono::nanoseconds interval = kInterval) {
        c.WaitedForClient(interval, 50ms);
        c.LoopDone();
    }
    void Round(std::chrono::nanoseconds rtt, std::chrono::nanoseconds interval, bool clean,
               std::chrono::nanoseconds gap = 100ms) {
        clock.Advance(gap);
        c.NoteRoundTrip(rtt, interval, clean);
    }

    LogCapture log;
    FakeClock clock;
    node::Congestion c{60, clock.Fn()};
};

TEST_F(CongestionTest, StartsAtTheRequestedQuality) {
    EXPECT_EQ(c.q(), 60);
    EXPECT_EQ(c.wantQ(), 60);
    EXPECT_EQ(c.extraDelay(), 0ns);
    EXPECT_EQ(c.CapacityBits(), 0);
    EXPECT_TRUE(c.Calm());
    EXPECT_EQ(c.Backlog(kInterval), 2);
}

TEST_F(CongestionTest, TwoSlowSendsAmongEightLowerTheQuality) {
    Slow();
    EXPECT_EQ(c.q(), 60);
    Slow();
    EXPECT_EQ(c.q(), 50);
    EXPECT_EQ(log.Lines(), Lines{kLoweredSlow});

    // The ring started empty: one slow send alone does nothing, a second one
    // among the next eight lowers again, silently.
    Slow();
    for (int i = 0; i < 5; i++)
        Middle();
    EXPECT_EQ(c.q(), 50);
    Slow();
    EXPECT_EQ(c.q(), 40);
    EXPECT_EQ(log.Lines(), Lines{kLoweredSlow});
}

TEST_F(CongestionTest, SlowSendsFurtherThanEightApartDoNotAddUp) {
    Slow();
    for (int i = 0; i < 7; i++)
        Middle();
    Slow();  // the first slow verdict has just left the ring
    EXPECT_EQ(c.q(), 60);
    Slow();
    EXPECT_EQ(c.q(), 50);
}

TEST_F(CongestionTest, SlowMeansOverSevenTenthsOfTheBudget) {
    Middle(46ms);  // 0.7 × 66 ms = 46.2 ms
    Middle(46ms);
    EXPECT_EQ(c.q(), 60);
    EXPECT_TRUE(c.Calm());
    Middle(47ms);
    Middle(47ms);
    EXPECT_EQ(c.q(), 50);
}

TEST_F(CongestionTest, SlowIsMeasuredAgainstTheTimeSinceThePreviousReport) {
    // 100 ms is slow for a 66 ms frame, not after a 1 s pause.
    Send(100ms, 1s);
    Send(100ms, 1s);
    EXPECT_EQ(c.q(), 60);
    EXPECT_TRUE(c.Calm());
    Send(800ms, 1s);
    Send(800ms, 1s);
    EXPECT_EQ(c.q(), 50);
    EXPECT_FALSE(c.Calm());
}

TEST_F(CongestionTest, PauseGrowsAtTheQualityFloor) {
    struct Case {
        std::chrono::nanoseconds interval;
        std::chrono::nanoseconds step;
    } cases[] = {{66ms, 16500us}, {200ms, 25ms}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.interval.count());
        FakeClock clock;
        node::Congestion c(25, clock.Fn());
        auto slow = [&] {
            clock.Advance(k.interval);
            c.Observe(k.interval * 9 / 10, 1000, k.interval);
        };
        for (int pair = 1; pair <= 12; pair++) {
            slow();
            slow();
            EXPECT_EQ(c.q(), 25);
            EXPECT_EQ(c.extraDelay(), std::min<std::chrono::nanoseconds>(pair * k.step, 150ms))
                << "pair " << pair;
        }
    }
}

TEST_F(CongestionTest, LateViewerAtTheFloorChangesNothing) {
    node::Congestion floor(25, clock.Fn());
    for (int i = 0; i < 8; i++) {
        floor.WaitedForClient(kInterval, 50ms);
        floor.LoopDone();
    }
    EXPECT_EQ(floor.q(), 25);
    EXPECT_EQ(floor.extraDelay(), 0ns);
    EXPECT_FALSE(floor.Calm());
}

TEST_F(CongestionTest, TwoLateLoopsAmongEightLowerTheQuality) {
    struct Case {
        int passesBetween;
        int want;
    } cases[] = {{0, 50}, {6, 50}, {7, 60}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.passesBetween);
        LogCapture log;
        node::Congestion c(60, clock.Fn());
        c.WaitedForClient(kInterval, 50ms);
        c.LoopDone();
        for (int i = 0; i < k.passesBetween; i++)
            c.LoopDone();
        c.WaitedForClient(kInterval, 50ms);
        c.LoopDone();
        EXPECT_EQ(c.q(), k.want);
        if (k.want == 50) {
            EXPECT_EQ(log.Lines(),
                      Lines{"Screen: quality lowered from the requested 60, now 50 - the viewer is "
                            "late confirming frames"});
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST_F(CongestionTest, CalmReportsRecoverByFivesUpToTheWantedQuality) {
    Slow();
    Slow();
    Slow();
    Slow();
    ASSERT_EQ(c.q(), 40);

    // 25 calm reports in a row, well within a second, make one calm period.
    for (int i = 0; i < 24; i++)
        Calm();
    EXPECT_EQ(c.q(), 40);
    Calm();
    EXPECT_EQ(c.q(), 45);
    for (int i = 0; i < 25; i++)
        Calm();
    EXPECT_EQ(c.q(), 50);
    for (int i = 0; i < 50; i++)
        Calm();
    EXPECT_EQ(c.q(), 60);
    for (int i = 0; i < 50; i++)
        Calm();
    EXPECT_EQ(c.q(), 60) << "never above the wanted quality";
    // Dip from the second slow send (+66 ms) to the 100th calm report (+264 + 1000 ms).
    EXPECT_EQ(log.Lines(),
              (Lines{kLoweredSlow, "Screen: quality is back at 60 after 1s, lowest was 40"}));
}

TEST_F(CongestionTest, MiddlingSendBreaksTheCalmStreak) {
    Slow();
    Slow();
    ASSERT_EQ(c.q(), 50);
    for (int i = 0; i < 24; i++)
        Calm();
    Middle();
    for (int i = 0; i < 24; i++)
        Calm();
    EXPECT_EQ(c.q(), 50);
    Calm();
    EXPECT_EQ(c.q(), 55);
    for (int i = 0; i < 10; i++)
        Middle();
    EXPECT_TRUE(c.Calm()) << "a middling send is not trouble";
}

TEST_F(CongestionTest, PauseIsWithdrawnBeforeQualityReturns) {
    node::Congestion c33(33, clock.Fn());
    auto send = [&](std::chrono::nanoseconds took, std::chrono::nanoseconds gap) {
        clock.Advance(gap);
        c33.Observe(took, 1000, kInterval);
    };
    const node::Time start = clock.now;
    for (int i = 0; i < 6; i++)
        send(60ms, kInterval);  // 33 -> 25, then two pauses
    ASSERT_EQ(c33.q(), 25);
    ASSERT_EQ(c33.extraDelay(), 33ms);
    EXPECT_FALSE(c33.Calm());

    // Calm reports 110 ms apart: a calm second takes ten reports after the
    // one that starts the streak.
    for (int i = 0; i < 10; i++)
        send(1ms, 110ms);
    EXPECT_EQ(c33.extraDelay(), 33ms);
    send(1ms, 110ms);
    EXPECT_EQ(c33.extraDelay(), 16500us);
    EXPECT_EQ(c33.q(), 25);
    for (int i = 0; i < 10; i++)
        send(1ms, 110ms);
    EXPECT_EQ(c33.extraDelay(), 0ns);
    EXPECT_EQ(c33.q(), 25);
    for (int i = 0; i < 10; i++)
        send(1ms, 110ms);
    EXPECT_EQ(c33.q(), 30);
    for (int i = 0; i < 10; i++)
        send(1ms, 110ms);
    EXPECT_EQ(c33.q(), 33);
    EXPECT_EQ(clock.now - start, 4906ms);  // the dip began at 132 ms: 4.774 s, written 5s

    EXPECT_EQ(log.Lines(),
              (Lines{"Screen: quality lowered from the requested 33, now 25 - frames take too long "
                     "to send: the channel is not keeping up",
                     "Screen: quality is back at 33 after 5s, lowest was 25"}));
}

TEST_F(CongestionTest, CalmAfterOneSecondWithoutTrouble) {
    Slow();
    EXPECT_FALSE(c.Calm());
    clock.Advance(999ms);
    EXPECT_FALSE(c.Calm());
    clock.Advance(1ms);
    EXPECT_TRUE(c.Calm());
}

TEST_F(CongestionTest, CapacityFromAWindowLimitedBySlowSends) {
    // Every 100 ms a 10,000-byte write that takes 150 ms: the path is the limit.
    for (int i = 0; i < 30; i++)
        Send(150ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 0) << "2.9 s is too short a window";
    Send(150ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 826666);  // 310,000 bytes over 3 s

    // The next window (the 30 reports after its start) carries half as much:
    // the estimate moves half way.
    for (int i = 0; i < 30; i++)
        Send(150ms, 100ms, 100ms, 5000);
    EXPECT_EQ(c.CapacityBits(), 613333);  // (103,333.3 + 50,000) / 2 bytes/s
}

TEST_F(CongestionTest, UnlimitedWindowGrowsABusyEstimateTowardsTheTarget) {
    for (int i = 0; i < 31; i++)
        Send(150ms, 100ms, 100ms, 10000);
    ASSERT_EQ(c.CapacityBits(), 826666);
    c.SetTargetBits(1200000);
    for (int i = 0; i < 30; i++)
        Send(1ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 1033333) << "times 1.25";
    for (int i = 0; i < 30; i++)
        Send(1ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 1200000) << "up to the target";
    for (int i = 0; i < 30; i++)
        Send(1ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 0) << "at the target the estimate is dropped";
}

TEST_F(CongestionTest, EstimateFromWaitingIsDroppedByAnUnlimitedWindow) {
    for (int i = 0; i < 31; i++) {
        Send(1ms, 100ms, 100ms, 10000);
        if (i % 10 == 0) c.WaitedForClient(100ms, 300ms);
        c.LoopDone();
    }
    ASSERT_EQ(c.CapacityBits(), 826666);
    c.SetTargetBits(1200000);
    for (int i = 0; i < 30; i++)
        Send(1ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 0);
}

TEST_F(CongestionTest, QuietGapStartsANewWindow) {
    for (int i = 0; i < 25; i++)
        Send(150ms, 100ms, 100ms, 10000);
    // 950 ms between the end of one write and the next report: more than
    // 8 intervals (800 ms).
    Send(150ms, 1100ms, 100ms, 10000);
    for (int i = 0; i < 29; i++)
        Send(150ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 0);
    Send(150ms, 100ms, 100ms, 10000);
    EXPECT_EQ(c.CapacityBits(), 826666);
}

TEST_F(CongestionTest, ShortGapKeepsTheWindow) {
    for (int i = 0; i < 25; i++)
        Send(150ms, 100ms, 100ms, 10000);
    Send(150ms, 950ms, 100ms, 10000);  // 800 ms quiet: not more than 8 intervals
    for (int i = 0; i < 5; i++)
        Send(150ms, 100ms, 100ms, 10000);
    EXPECT_GT(c.CapacityBits(), 0);
}

TEST_F(CongestionTest, SmoothedRoundTrip) {
    Round(80ms, kInterval, true);
    EXPECT_EQ(c.RTT().Smoothed, 80ms);
    EXPECT_EQ(c.RTT().Floor, 80ms);
    Round(160ms, kInterval, false);
    EXPECT_EQ(c.RTT().Smoothed, 90ms);  // 80 - 10 + 20
    EXPECT_EQ(c.RTT().Floor, 80ms);
    Round(0ns, kInterval, true);
    Round(-5ms, kInterval, true);
    EXPECT_EQ(c.RTT().Smoothed, 90ms);
}

TEST_F(CongestionTest, FloorIsRebasedEveryThirtySeconds) {
    // Samples every 500 ms: a renewal comes with the first sample more than
    // 30 s after the previous one.
    Round(20ms, 10ms, true, 0ns);
    for (int i = 1; i <= 61; i++) {
        Round(35ms, 10ms, true, 500ms);
        EXPECT_EQ(c.RTT().Floor, 20ms) << "sample " << i;
    }
    // The renewal at 30.5 s kept 20 ms (the old window held it) and started a
    // window at 35 ms; the next renewal, at 61 s, adopts that.
    for (int i = 62; i <= 121; i++)
        Round(35ms, 10ms, true, 500ms);
    EXPECT_EQ(c.RTT().Floor, 20ms);
    Round(35ms, 10ms, true, 500ms);
    EXPECT_EQ(c.RTT().Floor, 35ms);
}

TEST_F(CongestionTest, RenewalTakesTheLowestCleanSampleOfTheWindow) {
    Round(20ms, 10ms, true, 0ns);
    for (int i = 1; i <= 61; i++)
        Round(35ms, 10ms, true, 500ms);  // renewal at 30.5 s
    Round(25ms, 10ms, true, 500ms);
    Round(22ms, 10ms, false, 500ms);  // not clean: ignored for the floor
    for (int i = 64; i <= 122; i++)
        Round(35ms, 10ms, true, 500ms);
    EXPECT_EQ(c.RTT().Floor, 25ms);
}

TEST_F(CongestionTest, NonCleanSamplesDoNotSetTheFloor) {
    Round(20ms, 10ms, false);
    EXPECT_EQ(c.RTT().Floor, 0ns);
    EXPECT_EQ(node::PathSummary(c, 10ms), "путь не замерен");
    Round(30ms, 10ms, true);
    EXPECT_EQ(c.RTT().Floor, 30ms);
}

TEST_F(CongestionTest, LongPathWithBackoff) {
    // Floor 40 ms, frames every 20 ms: a long path with no standing queue.
    Round(40ms, 20ms, true);
    EXPECT_EQ(c.Backlog(20ms), 2);
    EXPECT_FALSE(c.PathClear(20ms));
    Round(40ms, 20ms, true);
    EXPECT_TRUE(c.PathClear(20ms));
    EXPECT_EQ(c.Backlog(20ms), 3);  // ceil(40 / 20) + 1
    EXPECT_EQ(c.Backlog(10ms), 4);  // 5, limited to 4
    EXPECT_EQ(c.Backlog(0ns), 2);

    // Each time the path stops looking long the state is left, and re-entry
    // waits 2 s, then 4, 8, 16 and at most 30 s.
    const std::chrono::seconds backoffs[] = {2s, 4s, 8s, 16s, 30s, 30s};
    for (auto backoff : backoffs) {
        SCOPED_TRACE(backoff.count());
        Round(40ms, 50ms, true, 0ns);  // frames slower than the floor: not long
        EXPECT_EQ(c.Backlog(20ms), 2);
        Round(40ms, 20ms, true, backoff - 100ms);
        Round(40ms, 20ms, true, 0ns);
        EXPECT_EQ(c.Backlog(20ms), 2) << "still backing off";
        Round(40ms, 20ms, true, 100ms + 1ns);
        EXPECT_EQ(c.Backlog(20ms), 3);
    }
}

TEST_F(CongestionTest, RunOfHighSamplesMovesTheFloorAndResetsTheBackoff) {
    Round(40ms, 20ms, true);
    Round(40ms, 20ms, true);
    ASSERT_EQ(c.Backlog(20ms), 3);
    Round(40ms, 50ms, true);  // leave: re-entry not before 2 s from now
    ASSERT_EQ(c.Backlog(20ms), 2);

    for (int i = 0; i < 7; i++)
        Round(90ms, 20ms, true);
    EXPECT_EQ(c.RTT().Floor, 40ms);
    EXPECT_EQ(c.Backlog(20ms), 2);
    Round(90ms, 20ms, true);  // the eighth, 0.8 s after leaving
    EXPECT_EQ(c.RTT().Floor, 90ms);
    EXPECT_EQ(c.Backlog(20ms), 4) << "back-off reset: long path again at once";
}

TEST_F(CongestionTest, LowerSampleBreaksARunOfHighOnes) {
    Round(40ms, 20ms, true);
    for (int i = 0; i < 7; i++)
        Round(90ms, 20ms, true);
    Round(70ms, 20ms, true);
    for (int i = 0; i < 7; i++)
        Round(90ms, 20ms, true);
    EXPECT_EQ(c.RTT().Floor, 40ms);
    Round(90ms, 20ms, false);  // not clean: neither counts nor breaks
    Round(90ms, 20ms, true);
    EXPECT_EQ(c.RTT().Floor, 90ms);
}

TEST_F(CongestionTest, BacklogFollowsTheRoundTripOnALongPath) {
    const auto interval = std::chrono::nanoseconds(1s) / 15;  // 66.67 ms
    Round(90ms, interval, true);
    Round(90ms, interval, true);
    EXPECT_EQ(c.Backlog(interval), 3);  // ceil(1.35) + 1
}

TEST_F(CongestionTest, TinyFloorIsNeverALongPath) {
    for (int i = 0; i < 20; i++)
        Round(2ms, kInterval, true);
    EXPECT_EQ(c.Backlog(kInterval), 2);
    EXPECT_FALSE(c.PathClear(kInterval));
    Late();
    Late();
    EXPECT_EQ(c.q(), 50) << "every wait counts as a late viewer";
}

TEST_F(CongestionTest, WaitsOnAClearPathAreExpected) {
    Round(40ms, 20ms, true);
    Round(40ms, 20ms, true);
    ASSERT_TRUE(c.PathClear(20ms));
    for (int i = 0; i < 8; i++)
        Late(20ms);
    EXPECT_EQ(c.q(), 60);
    EXPECT_TRUE(c.Calm());
}

TEST_F(CongestionTest, PathSummary) {
    EXPECT_EQ(node::PathSummary(c, 20ms), "путь не замерен");
    Round(40ms, 20ms, true);
    Round(44800us, 20ms, true);  // srtt 40 - 5 + 5.6
    EXPECT_EQ(node::PathSummary(c, 20ms), "оборот 41ms, дно 40ms, труба пуста");
    EXPECT_EQ(node::PathSummary(c, kInterval), "оборот 41ms, дно 40ms");
}

}  // namespace
