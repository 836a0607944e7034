/*
 * Checks how a monitor index selects a rectangle, how bounding boxes combine monitors, and how
 * fractions of a rectangle turn into a point inside it, including negative origins and empty
 * input.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "host/display.h"

namespace {

host::Monitor mon(int x0, int y0, int x1, int y1, bool primary = false) {
    return {.Bounds = {{x0, y0}, {x1, y1}}, .Name = "m", .Primary = primary, .Scale = 1};
}

TEST(MonitorRect, IndexAndBoundingBox) {
    std::vector<host::Monitor> ms{mon(0, 0, 1440, 900, true), mon(-1920, 0, 0, 1080)};
    auto all = host::MonitorRect(ms, -1);
    ASSERT_TRUE(all);
    // Index -1 means all monitors together: the left edge comes from the second one and the right
    // edge from the first, with the larger bottom, 1080.
    EXPECT_EQ(*all, (host::Rect{{-1920, 0}, {1440, 1080}}));
    EXPECT_EQ(host::MonitorRect(ms, 1), (host::Rect{{-1920, 0}, {0, 1080}}));
    EXPECT_FALSE(host::MonitorRect(ms, 2));
    EXPECT_FALSE(host::MonitorRect(ms, -2));
    EXPECT_FALSE(host::MonitorRect({}, -1));
    EXPECT_FALSE(host::MonitorRect({}, 0));
}

TEST(BoundingBox, EmptyRectanglesDoNotWiden) {
    // The first monitor has no width; counting it would stretch the box to {100, 500}.
    std::vector<host::Monitor> ms{mon(100, 100, 100, 500), mon(10, 20, 30, 40)};
    EXPECT_EQ(host::BoundingBox(ms), (host::Rect{{10, 20}, {30, 40}}));
    EXPECT_TRUE(host::BoundingBox({}).Empty());
}

TEST(PointIn, Cases) {
    const host::Rect r{{0, 0}, {1440, 900}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Right and bottom edges are exclusive, so 1.0 gives 1439 and not 1440. Fractions outside 0 to
    // 1 are clamped, NaN counts as 0, and an empty rectangle gives its top left corner.
    struct Case {
        host::Rect r;
        double fx, fy;
        host::Point want;
    } cases[] = {
        {r, 1.0, 1.0, {1439, 899}},
        {r, 0.5, 0.5, {720, 450}},
        {r, -3, 7, {0, 899}},
        {r, nan, 0.25, {0, 225}},
        {{{-1920, 10}, {0, 1090}}, 0.5, 0, {-960, 10}},
        {{{5, 6}, {5, 100}}, 0.7, 0.7, {5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.fx << "," << c.fy);
        EXPECT_EQ(host::PointIn(c.r, c.fx, c.fy), c.want);
    }
}

}  // namespace
