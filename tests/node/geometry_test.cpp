/*
 * Checks the integer arithmetic that picks a monitor's rectangle, joins rectangles, turns a
 * fraction into a pixel and moves a point by a step. The calls take plain values, so the tests
 * need no display and share no state. Rectangles are half-open: right and bottom lie one past the
 * last pixel, hence 1439 and 899 on a 1440x900 screen.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "node/geometry.h"

namespace {

node::Monitor mon(int x0, int y0, int x1, int y1, bool primary = false) {
    return {.Bounds = {x0, y0, x1, y1}, .Name = "m", .Primary = primary, .Scale = 1};
}

TEST(MonitorRect, IndexAndBoundingBox) {
    std::vector<node::Monitor> ms{mon(0, 0, 1440, 900, true), mon(-1920, 0, 0, 1080)};
    // Index -1 asks for the box around all monitors; other indexes must name an entry, and an
    // empty list gives no value even for -1.
    auto all = node::MonitorRect(ms, -1);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, (node::Rect{-1920, 0, 1440, 1080}));
    EXPECT_EQ(node::MonitorRect(ms, 1), (node::Rect{-1920, 0, 0, 1080}));
    EXPECT_FALSE(node::MonitorRect(ms, 2));
    EXPECT_FALSE(node::MonitorRect(ms, -2));
    EXPECT_FALSE(node::MonitorRect({}, -1));
    EXPECT_FALSE(node::MonitorRect({}, 0));
}

TEST(BoundingBox, EmptyRectanglesDoNotWiden) {
    // The first monitor has zero width; if it counted, the box would grow to 10,20,100,500.
    std::vector<node::Monitor> ms{mon(100, 100, 100, 500), mon(10, 20, 30, 40)};
    EXPECT_EQ(node::BoundingBox(ms), (node::Rect{10, 20, 30, 40}));
    EXPECT_TRUE(node::BoundingBox({}).Empty());
}

TEST(PointIn, Cases) {
    const node::Rect r{0, 0, 1440, 900};
    // NaN fails every ordered comparison, so a clamp has to treat it apart; here it lands on the
    // left edge.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        node::Rect r;
        double fx, fy;
        node::Point want;
    } cases[] = {
        {r, 1.0, 1.0, {1439, 899}},
        {r, 0.5, 0.5, {720, 450}},
        {r, -3, 7, {0, 899}},
        {r, nan, 0.25, {0, 225}},
        {{-1920, 10, 0, 1090}, 0.5, 0, {-960, 10}},
        {{5, 6, 5, 100}, 0.7, 0.7, {5, 6}},
    };
    // A rectangle with no width yields its corner: 5,6, although 0.7 of its height would lie
    // further down.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << "," << c.fy);
        EXPECT_EQ(node::PointIn(c.r, c.fx, c.fy), c.want);
    }
}

TEST(MoveTarget, StepsOfAnySizeStayOnTheScreen) {
    // A at 0,0 1000x700 and B at 1000,0 920x1080 on a 1920x1080 screen;
    // below A is no monitor.
    const std::vector<node::Monitor> ms{mon(0, 0, 1000, 700, true), mon(1000, 0, 1920, 1080)};
    const node::Rect screen{0, 0, 1920, 1080};
    // Adding these to a coordinate overflows int, so the sum needs a wider type or a clamp
    // beforehand.
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        node::Point from;
        int dx, dy;
        node::Point want;
    } cases[] = {
        {{500, 600}, 10, -20, {510, 580}},    // inside
        {{990, 100}, 50, 0, {1040, 100}},     // from A into B
        {{500, 600}, 0, 300, {500, 699}},     // below A is no monitor
        {{1500, 500}, kMax, 0, {1919, 500}},  // the largest steps
        {{1500, 500}, kMax, kMax, {1919, 1079}},  {{1500, 500}, kMin, kMin, {1000, 0}},
        {{1919, 1079}, kMax, kMax, {1919, 1079}}, {{0, 0}, kMin, kMin, {0, 0}},
        {{1200, 900}, kMin, 0, {1000, 900}},  // stops at B's left edge
        {{500, 800}, kMax, kMin, {1919, 0}},  // from no monitor: the screen's corner
    };
    // A landing point on no monitor is pulled back into the starting one: 1500,500 by kMin both
    // ways ends at B's corner 1000,0, not A's 0,0.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.from.X << "," << c.from.Y << " by " << c.dx << "," << c.dy);
        EXPECT_EQ(node::MoveTarget(ms, screen, c.from, c.dx, c.dy), c.want);
    }
    // Without monitors only the screen bounds the move; an empty screen
    // keeps its corner.
    EXPECT_EQ(node::MoveTarget({}, screen, {10, 10}, kMax, kMin), (node::Point{1919, 0}));
    EXPECT_EQ(node::MoveTarget({}, {}, {10, 10}, kMax, kMax), (node::Point{0, 0}));
}

}  // namespace
