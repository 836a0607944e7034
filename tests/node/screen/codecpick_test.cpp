/*
 * Checks the rules that decide when a screen stream turns to H.264, when it leaves it again, and
 * what bitrate it gets. The ScreenLoad tests feed picture samples through Observe and read back
 * rates, areas and switch permissions; their time moves by clock.Advance alone, so limits can be
 * hit to the millisecond without sleeping. The CodecPick tests run stateless functions over tables
 * of boundary values. The ColdStart tests cover the temporary cap on a new stream's bitrate.
 */
#include "node/screen/codecpick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "node/fakeclock.h"

namespace {

using namespace std::chrono_literals;
using nodetest::FakeClock;

// GoogleTest builds a fresh fixture for each test, so samples, the last switch and the quiet spell
// never carry over.
class ScreenLoadTest : public ::testing::Test {
  protected:
    // Must stay above load: members are initialized in declaration order, and load takes its time
    // source from this clock.
    FakeClock clock;
    node::ScreenLoad load{clock.Fn()};
};

TEST_F(ScreenLoadTest, StatsNeedThreeSamplesOverOneAndAHalfSeconds) {
    load.Observe(0.2, false, 1000);
    clock.Advance(1s);
    load.Observe(0.2, false, 1000);
    EXPECT_FALSE(load.Stats()) << "two samples";

    clock.Advance(400ms);
    load.Observe(0.2, false, 1000);
    EXPECT_FALSE(load.Stats()) << "three samples over 1.4 s";

    clock.Advance(200ms);
    load.Observe(0.5, true, 5000);
    const auto s = load.Stats();
    ASSERT_TRUE(s) << "four samples over 1.6 s";
    EXPECT_EQ(s->BytesPerSec, 5000);  // 8000 bytes / 1.6 s
    // The area is a plain mean per sample, (3 × 0.2 + 0.5) / 4, not weighted by time.
    EXPECT_DOUBLE_EQ(s->Area, 1.1 / 4);
}

TEST_F(ScreenLoadTest, StatsFromExactlyOneAndAHalfSeconds) {
    load.Observe(0.1, false, 1000);
    clock.Advance(1s);
    load.Observe(0.1, false, 1000);
    clock.Advance(500ms);
    load.Observe(0.1, false, 1000);
    const auto s = load.Stats();
    ASSERT_TRUE(s);
    // The 1.5 s minimum is inclusive: 3000 bytes over exactly 1.5 s.
    EXPECT_EQ(s->BytesPerSec, 2000);
}

TEST_F(ScreenLoadTest, WindowKeepsTwoSeconds) {
    for (int i = 0; i < 6; i++) {  // at 0, 0.5, ... 2.5 s
        load.Observe(0.3, false, 1000);
        clock.Advance(500ms);
    }
    // The sample at 0 fell out; the one at 0.5 s, exactly 2 s old, is kept.
    const auto s = load.Stats();
    // The loop leaves the clock at 3.0 s, yet the 0.5 s sample still counts: Stats looks back from
    // the newest sample, not from the moment of the call.
    ASSERT_TRUE(s);
    EXPECT_EQ(s->BytesPerSec, 2500);  // 5000 bytes over 2 s
}

TEST_F(ScreenLoadTest, FramesPerSecRepeatsTheLastFigureWhenTheWindowIsShort) {
    EXPECT_EQ(load.FramesPerSec(), 0);
    for (int i = 0; i < 11; i++) {
        load.Observe(0.1, false, 100);
        clock.Advance(200ms);
    }
    EXPECT_DOUBLE_EQ(load.FramesPerSec(), 5);  // 10 intervals over 2 s

    clock.Advance(5s);
    load.Observe(0.1, false, 100);  // alone in the window now
    EXPECT_DOUBLE_EQ(load.FramesPerSec(), 5);

    clock.Advance(150ms);
    load.Observe(0.1, false, 100);  // two samples, 150 ms: too short
    EXPECT_DOUBLE_EQ(load.FramesPerSec(), 5);

    clock.Advance(50ms);
    load.Observe(0.1, false, 100);  // three samples over 200 ms
    // Intervals are counted, not samples: 2 intervals in 0.2 s give 10, and below 3 in 0.4 s give
    // 7.5.
    EXPECT_DOUBLE_EQ(load.FramesPerSec(), 10);
    clock.Advance(200ms);
    load.Observe(0.1, false, 100);  // four over 400 ms
    EXPECT_DOUBLE_EQ(load.FramesPerSec(), 7.5);
}

TEST_F(ScreenLoadTest, SwitchHoldsForMoreThanThreeSecondsAndRestartsMeasuring) {
    EXPECT_TRUE(load.MaySwitch());
    for (int i = 0; i < 20; i++) {
        load.Observe(0.5, false, 100000);
        clock.Advance(100ms);
    }
    ASSERT_TRUE(load.Stats());
    ASSERT_GT(load.FramesPerSec(), 0);

    load.DidSwitch();
    // A switch also wipes the remembered frame rate, so FramesPerSec returns 0 here instead of
    // repeating its last figure.
    EXPECT_FALSE(load.Stats());
    EXPECT_EQ(load.FramesPerSec(), 0);
    clock.Advance(2s);
    EXPECT_FALSE(load.MaySwitch());
    clock.Advance(1s);
    EXPECT_FALSE(load.MaySwitch()) << "exactly 3 s";
    clock.Advance(1ms);
    EXPECT_TRUE(load.MaySwitch());
}

TEST_F(ScreenLoadTest, HeldBackNoteAtMostEveryTenSeconds) {
    EXPECT_FALSE(node::WorthH264On(3000000, 0.08, true));
    EXPECT_TRUE(load.HeldBackWorthSayingOn(3000000, 0.08, true));
    clock.Advance(5s);
    // A refused call must not restart the ten seconds; otherwise the call at 10.001 s would be
    // refused too.
    EXPECT_FALSE(load.HeldBackWorthSayingOn(3000000, 0.08, true));
    clock.Advance(5s);
    EXPECT_FALSE(load.HeldBackWorthSayingOn(3000000, 0.08, true)) << "exactly 10 s";
    clock.Advance(1ms);
    EXPECT_TRUE(load.HeldBackWorthSayingOn(3000000, 0.08, true));
}

// The clock stands still here, so the last call passes only because the two refused ones did not
// use up the ten-second allowance.
TEST_F(ScreenLoadTest, HeldBackOnlyWhenTheBytesAloneWouldSwitch) {
    EXPECT_FALSE(load.HeldBackWorthSayingOn(2000000, 0.08, true)) << "below the LAN threshold";
    EXPECT_FALSE(load.HeldBackWorthSayingOn(300000, 0.2, false)) << "wide enough: a real switch";
    EXPECT_TRUE(load.HeldBackWorthSayingOn(300000, 0.1, false));
}

TEST_F(ScreenLoadTest, LeavesH264AfterThreeQuietSeconds) {
    // Checks every 500 ms, all at 4 %.
    for (int i = 0; i < 6; i++) {
        EXPECT_FALSE(load.QuietEnoughToLeave(0.04)) << "check " << i;
        clock.Advance(500ms);
    }
    // The seventh check comes exactly 3 s after the first, and that is enough, whereas MaySwitch
    // needs more than 3 s.
    EXPECT_TRUE(load.QuietEnoughToLeave(0.04));
}

TEST_F(ScreenLoadTest, OneBusyCheckRestartsTheQuietSpell) {
    EXPECT_FALSE(load.QuietEnoughToLeave(0.04));
    clock.Advance(2s);
    EXPECT_FALSE(load.QuietEnoughToLeave(0.06));
    clock.Advance(500ms);
    EXPECT_FALSE(load.QuietEnoughToLeave(0.04));  // a new spell starts here
    clock.Advance(2900ms);
    EXPECT_FALSE(load.QuietEnoughToLeave(0.04));
    clock.Advance(100ms);
    EXPECT_TRUE(load.QuietEnoughToLeave(0.04));

    load.DidSwitch();
    EXPECT_FALSE(load.QuietEnoughToLeave(0.04)) << "a switch clears the spell";
}

TEST_F(ScreenLoadTest, LeaveAreaFollowsTheClockWithoutPictures) {
    EXPECT_EQ(load.LeaveArea(), 0.0) << "no picture yet";
    for (int i = 0; i < 20; i++) {  // 2 s of pictures changing 30 %
        clock.Advance(100ms);
        load.Observe(0.3, false, 10'000);
    }
    // The result is optional; value_or(-1) turns a missing value into a plain mismatch.
    EXPECT_DOUBLE_EQ(load.LeaveArea().value_or(-1), 0.3);
    // Then none: 1 s later the window holds 11 pictures over 1 s, too thin
    // to tell; 2 s after the last one it is empty, and nothing changed.
    clock.Advance(1s);
    // Tests for a missing value, not for an area of zero: "can't tell" and "nothing changed" are
    // different answers.
    EXPECT_FALSE(load.LeaveArea());
    clock.Advance(1001ms);
    EXPECT_EQ(load.LeaveArea(), 0.0);
    EXPECT_FALSE(load.Stats()) << "the old pictures are gone";
}

// Both byte limits are exclusive, 256,000 B/s far and 2,560,000 on a LAN, and enough bytes still
// don't suffice when the changed area is small.
TEST(CodecPick, WorthH264On) {
    struct Case {
        std::int64_t bps;
        double area;
        bool lan;
        bool want;
    } cases[] = {
        {300000, 0.2, false, true},  {300000, 0.2, true, false},    {256000, 0.2, false, false},
        {256001, 0.2, false, true},  {2560000, 0.5, true, false},   {2560001, 0.5, true, true},
        {3000000, 0.1, true, false}, {3000000, 0.08, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::WorthH264On(c.bps, c.area, c.lan), c.want)
            << c.bps << " B/s, area " << c.area << ", lan " << c.lan;
    }
}

TEST(CodecPick, QuietAgain) {
    EXPECT_TRUE(node::QuietAgain(0.049));
    EXPECT_FALSE(node::QuietAgain(0.05));
}

// The uncapped far figures fit fps × pixels × q / 700, rounded down: 30 × 2,073,600 × 60 / 700 =
// 5,332,114. The LAN figure doubles the far one after its floor and ceiling are applied, then
// meets the per-frame cap: 200,000 becomes 400,000 and is cut to 393,216.
TEST(CodecPick, Bitrates) {
    struct Case {
        std::int64_t fps, pixels, q;
        std::int64_t want, wantLAN;
    } cases[] = {
        {30, 1920 * 1080, 60, 5332114, 10664228},
        {1, 320 * 200, 20, 200000, 393216},          // 1,828 raised; LAN stops at one frame's cap
        {10, 3840 * 2160, 100, 3932160, 3932160},    // per-frame cap
        {60, 3840 * 2160, 100, 20000000, 23592960},  // ceiling; LAN beyond it up to the frame cap
        {15, 1280 * 720, 25, 493714, 987428},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::H264Bitrate(c.fps, c.pixels, c.q), c.want)
            << c.fps << " fps, " << c.pixels << " px, q " << c.q;
        EXPECT_EQ(node::H264BitrateFor(c.fps, c.pixels, c.q, false), c.want);
        EXPECT_EQ(node::H264BitrateFor(c.fps, c.pixels, c.q, true), c.wantLAN)
            << c.fps << " fps, " << c.pixels << " px, q " << c.q << " on a LAN";
    }
}

// A zero frame rate or quality yields a fixed default, not the 200,000 floor that a merely tiny
// result is raised to.
TEST(CodecPick, ZeroBitrateFallsBack) {
    EXPECT_EQ(node::H264Bitrate(0, 1920 * 1080, 60), 1300000);
    EXPECT_EQ(node::H264Bitrate(30, 1920 * 1080, 0), 1300000);
}

// Zero or negative means not measured, so the configured rate is used. Otherwise the figure is
// truncated, raised to at least 5, then limited to the configured rate; that order makes 2 of 3
// give 3, not 5.
TEST(CodecPick, BitrateFPS) {
    struct Case {
        double measured;
        int fps;
        int want;
    } cases[] = {
        {0, 30, 30}, {12.7, 30, 12}, {3.2, 30, 5}, {45, 30, 30}, {2, 3, 3}, {-1, 15, 15},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::BitrateFPS(c.measured, c.fps), c.want) << c.measured << " of " << c.fps;
    }
}

// The quarter is taken of the second argument: 1,300,000 is 30 % above 1,000,000 and counts as
// far. A second argument of zero or less always counts as far here.
TEST(CodecPick, FarFrom) {
    EXPECT_FALSE(node::FarFrom(1200000, 1000000));
    EXPECT_FALSE(node::FarFrom(1250000, 1000000)) << "exactly a quarter";
    EXPECT_TRUE(node::FarFrom(1300000, 1000000));
    EXPECT_FALSE(node::FarFrom(760000, 1000000));
    EXPECT_TRUE(node::FarFrom(740000, 1000000));
    EXPECT_TRUE(node::FarFrom(5, 0));
    EXPECT_TRUE(node::FarFrom(5, -1));
}

TEST(ColdStart, CapsAFarStreamForThreeSeconds) {
    FakeClock clock;
    node::ColdStart cold(false, clock.Fn());
    const std::int64_t bits = node::H264BitrateFor(30, 1920 * 1080, 60, false);
    EXPECT_EQ(cold.Cap(bits, 0), 1500000);
    // The cap only lowers: a bitrate already under 1,500,000 passes unchanged.
    EXPECT_EQ(cold.Cap(1000000, 0), 1000000);
    clock.Advance(2999ms);
    EXPECT_EQ(cold.Cap(bits, 0), 1500000);
    clock.Advance(1ms);
    EXPECT_EQ(cold.Cap(bits, 0), bits);
}

TEST(ColdStart, EndsForGoodWithTheFirstCapacityEstimate) {
    FakeClock clock;
    node::ColdStart cold(false, clock.Fn());
    // The clock has not moved, so the estimate alone lifts the cap. The estimate is not a limit
    // itself: 5,000,000 passes although 800,000 was reported.
    EXPECT_EQ(cold.Cap(5000000, 800000), 5000000);
    EXPECT_EQ(cold.Cap(5000000, 0), 5000000) << "the estimate went away, the cap stays off";
}

TEST(ColdStart, NeverCapsALANStream) {
    FakeClock clock;
    node::ColdStart cold(true, clock.Fn());
    EXPECT_EQ(cold.Cap(10664228, 0), 10664228);
}

}  // namespace
