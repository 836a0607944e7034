/*
 * Checks how rectangles of changed pixels become the coarser regions of a frame. ClampRects snaps
 * and clips the raw list, MarkDirty scales rectangles from the source size into a destination and
 * marks 32-pixel cells in a flat grid, and GridToRects joins marked cells back into rectangles.
 * MergeDirty is held to the same cell size and the same giving up. Throughout, an absent list
 * differs from an empty one: DirtyFraction counts the first as the whole frame and the second as
 * nothing.
 */
#include "node/screen/dirty.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using node::Rect;
using node::RectList;

// Each pair is (column, row) and lands at row * cols + column, the layout the grid functions use.
// Pairs are not range-checked, so they must lie inside the grid.
std::vector<bool> Grid(int cols, int rows, const std::vector<std::pair<int, int>>& marked) {
    std::vector<bool> g(static_cast<std::size_t>(cols) * rows);
    for (auto [x, y] : marked)
        g[static_cast<std::size_t>(y) * cols + x] = true;
    return g;
}

// Emptiness has to be judged before snapping: {10, 3, 10, 40} would otherwise widen to 0..16 and
// survive. Clipping comes after it, so 1081 ends at 1080, which is no multiple of 16. Survivors
// keep their order and are not merged, even where they overlap.
TEST(ClampRects, SnapsToSixteenClipsAndDropsEmpty) {
    RectList rects = std::vector<Rect>{
        {5, 5, 17, 17},            // snapped outwards
        {10, 3, 10, 40},           // empty: dropped
        {1900, 1000, 1921, 1081},  // clipped to the frame
        {-20, -1, 3, 3},           // negative corners raised to 0
        {1920, 0, 1930, 10},       // outside: empty after clipping
        {32, 48, 33, 49},
    };
    node::ClampRects(rects, 1920, 1080);
    ASSERT_TRUE(rects.has_value());
    const std::vector<Rect> want = {
        {0, 0, 32, 32}, {1888, 992, 1920, 1080}, {0, 0, 16, 16}, {32, 48, 48, 64}};
    EXPECT_EQ(*rects, want);

    RectList none;
    node::ClampRects(none, 1920, 1080);
    EXPECT_FALSE(none.has_value());
    RectList empty = std::vector<Rect>{};
    node::ClampRects(empty, 1920, 1080);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(MarkDirty, EndOnACellBoundaryMarksTheNextCell) {
    std::vector<bool> g(4);
    // The end is taken as inclusive: 32 / 32 = 1, so cells 0..1 are marked on both axes although
    // the pixels fill only cell 0.
    node::MarkDirty(g, 2, 2, {Rect{0, 0, 32, 32}}, 64, 64, Rect{0, 0, 64, 64});
    EXPECT_EQ(g, std::vector<bool>(4, true));
}

TEST(MarkDirty, MapsFromTheSourceSizeIntoTheDestination) {
    // (100, 0, 110, 10) on 200 x 200 lands at (50, 0, 55, 5) on 100 x 100,
    // offset by the destination's corner (32, 32): cells (2..2, 1..1).
    std::vector<bool> g(16);
    // With the corner added, x runs 82..87 and y 32..37; divided by 32 that is column 2 and row 1.
    node::MarkDirty(g, 4, 4, {Rect{100, 0, 110, 10}}, 200, 200, Rect{32, 32, 132, 132});
    EXPECT_EQ(g, Grid(4, 4, {{2, 1}}));
}

TEST(MarkDirty, NothingForEmptyDestinationOrSource) {
    for (auto [dst, sw, sh] :
         {std::tuple{Rect{0, 0, 0, 64}, 64, 64}, std::tuple{Rect{0, 0, 64, 64}, 0, 64},
          std::tuple{Rect{0, 0, 64, 64}, 64, -1}}) {
        std::vector<bool> g(4);
        node::MarkDirty(g, 2, 2, {Rect{0, 0, 10, 10}}, sw, sh, dst);
        EXPECT_EQ(g, std::vector<bool>(4, false));
    }
}

TEST(GridToRects, Cases) {
    struct Case {
        const char* name;
        int cols, rows, w, h;
        std::vector<std::pair<int, int>> marked;
        RectList want;
    };
    std::vector<std::pair<int, int>> eight, nine, column, columnAndOne, separate;
    for (int i = 0; i < 8; ++i)
        eight.push_back({i % 4, i / 4});
    // Eight of 16 cells is exactly half and still gives a rectangle; the ninth crosses the limit.
    nine = eight;
    nine.push_back({0, 2});
    for (int y = 0; y < 3; ++y) {
        column.push_back({2, y});
        column.push_back({3, y});
    }
    // The extra cell puts a second run into row 1. Rows 0 and 1 no longer join, while row 2 still
    // extends the right-hand run of row 1.
    columnAndOne = column;
    columnAndOne.push_back({0, 1});
    // 25 runs: every other cell of five rows of a 10 x 10 grid (25 of 100).
    for (int y = 0; y < 10; y += 2) {
        for (int x = 0; x < 10; x += 2)
            separate.push_back({x, y});
    }
    const std::vector<Case> cases = {
        {"half marked", 4, 4, 128, 128, eight, std::vector<Rect>{{0, 0, 128, 64}}},
        {"over half", 4, 4, 128, 128, nine, std::nullopt},
        {"nothing", 4, 4, 128, 128, {}, std::nullopt},
        {"column", 4, 4, 128, 128, column, std::vector<Rect>{{64, 0, 128, 96}}},
        {"broken chain", 4, 4, 128, 128, columnAndOne,
         std::vector<Rect>{{64, 0, 128, 32}, {0, 32, 32, 64}, {64, 32, 128, 96}}},
        {"25 runs", 10, 10, 320, 320, separate, std::nullopt},
        {"clipped to the frame", 4, 4, 100, 110, {{3, 3}}, std::vector<Rect>{{96, 96, 100, 110}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::GridToRects(Grid(c.cols, c.rows, c.marked), c.cols, c.rows, c.w, c.h),
                  c.want);
    }
}

TEST(GridToRects, TwentyFourRunsStillGiveRectangles) {
    std::vector<std::pair<int, int>> marked;
    for (int y = 0; y < 12; y += 2) {
        for (int x = 0; x < 8; x += 2)
            marked.push_back({x, y});
    }
    // 24 of 96 cells is a quarter, so only the run count is tested here. The empty rows and
    // columns between runs keep them from joining.
    ASSERT_EQ(marked.size(), 24u);
    auto r = node::GridToRects(Grid(8, 12, marked), 8, 12, 256, 384);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 24u);
}

TEST(MergeDirty, CoarsensToCellsOrGivesUp) {
    EXPECT_FALSE(node::MergeDirty({}, 640, 480, 640, 480).has_value());
    // Two small changes in the same cell become that cell.
    EXPECT_EQ(node::MergeDirty({Rect{1, 1, 3, 3}, Rect{10, 10, 12, 12}}, 640, 480, 640, 480),
              (RectList{std::vector<Rect>{{0, 0, 32, 32}}}));
    // A change over most of the frame is the whole frame.
    EXPECT_FALSE(node::MergeDirty({Rect{0, 0, 600, 400}}, 640, 480, 640, 480).has_value());
}

// Overlaps are counted twice and the sum is capped: 6000 + 6000 of 10000 gives 1.0. Inverted
// rectangles must count as zero, since {20, 20, 10, 30} taken as -100 would cancel the first one's
// 100.
TEST(DirtyFraction, Cases) {
    EXPECT_EQ(node::DirtyFraction(std::nullopt, 100, 100), 1.0);
    EXPECT_EQ(node::DirtyFraction(std::vector<Rect>{}, 100, 100), 0.0);
    EXPECT_EQ(node::DirtyFraction(std::vector<Rect>{{0, 0, 60, 100}, {0, 0, 60, 100}}, 100, 100),
              1.0);
    EXPECT_DOUBLE_EQ(
        node::DirtyFraction(std::vector<Rect>{{0, 0, 10, 10}, {5, 5, 5, 50}, {20, 20, 10, 30}}, 100,
                            100),
        0.01);
    EXPECT_EQ(node::DirtyFraction(std::vector<Rect>{{0, 0, 10, 10}}, 0, 100), 0.0);
}

}  // namespace
