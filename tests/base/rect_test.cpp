/*
 * Runs Rect's Intersect and Canon over tables of edge values and compares each result with the
 * exact rectangle expected.
 */
#include "base/rect.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using base::Rect;

TEST(Rect, IntersectKeepsTheCommonPartAndZeroWhenApart) {
    constexpr int kMax = std::numeric_limits<int>::max();
    constexpr int kMin = std::numeric_limits<int>::min();
    struct Case {
        const char* name;
        Rect a, b, want;
    } cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 3, 20, 8}, {5, 3, 10, 8}},
        {"inside", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"negative corner cut", {-50, -20, 30, 40}, {0, 0, 64, 64}, {0, 0, 30, 40}},
        {"touching edges share nothing", {0, 0, 10, 10}, {10, 0, 20, 10}, {}},
        {"apart", {0, 0, 10, 10}, {50, 50, 60, 60}, {}},
        {"empty input", {5, 5, 5, 9}, {0, 0, 10, 10}, {}},
        {"reversed input", {10, 10, 0, 0}, {0, 0, 10, 10}, {}},
        {"extremes", {kMin, kMin, kMax, kMax}, {-3, 4, 7, 9}, {-3, 4, 7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.a.Intersect(c.b), c.want);
        // Swapping the operands puts the empty and reversed rectangles on both sides of the call,
        // and the answer must not change.
        EXPECT_EQ(c.b.Intersect(c.a), c.want);
        // A row's expected value may be empty only as the all-zero Rect, so touching edges must
        // give {} and not {10, 0, 10, 10}.
        EXPECT_EQ(c.want.Empty(), c.want == Rect{});
    }
}

TEST(Rect, CanonOrdersTheEdges) {
    struct Case {
        Rect in, want;
    } cases[] = {
        {{0, 0, 10, 20}, {0, 0, 10, 20}},
        {{10, 20, 0, 0}, {0, 0, 10, 20}},
        {{10, 0, 0, 20}, {0, 0, 10, 20}},
        {{-5, 7, -9, 3}, {-9, 3, -5, 7}},
    };
    // Each axis is ordered on its own: {10, 0, 0, 20} swaps only the first and third values and
    // becomes {0, 0, 10, 20}.
    for (const Case& c : cases) {
        EXPECT_EQ(c.in.Canon(), c.want);
        EXPECT_EQ(c.want.Canon(), c.want);
    }
}

}  // namespace
