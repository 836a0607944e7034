/*
 * Checks how a Refiner tracks the quality of a picture in 32-pixel cells and picks rectangles to
 * send again at a better one. NoteWhole sets the cells and enables refinement, NoteSent records
 * partial pictures, Batch proposes rectangles, and Sent reports them as gone out, which raises
 * their cells and can delay the next batch. Times are computed from kNow rather than slept
 * through, so pacing is tested to the millisecond. The expected rectangles follow from the quality
 * spread allowed in a batch, its byte allowance and its rectangle limit.
 */
#include "node/screen/refine.h"

#include <gtest/gtest.h>

#include "base/format.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "node/fakeclock.h"
#include "node/logcapture.h"

namespace {

using namespace std::chrono_literals;
using node::Rect;
using nodetest::LogCapture;
using Rects = std::vector<Rect>;
using Lines = std::vector<std::string>;

const node::Time kNow = nodetest::FakeClock{}.now;

// A cell's rectangle in a picture whose cells are all whole.
Rect Cell(int cx, int cy) {
    // Not for cells cut by the picture's edge: at width 1270, column 39 ends at 1270 and not at
    // 1280.
    return Rect{cx * 32, cy * 32, cx * 32 + 32, cy * 32 + 32};
}

std::string Show(const Rects& rs) {
    std::string s;
    for (const Rect& r : rs) {
        s += base::Format("(%d,%d,%d,%d)", r.Left, r.Top, r.Right, r.Bottom);
    }
    return s;
}

TEST(Refiner, ClampQ) {
    EXPECT_EQ(node::clampQ(0), 1);
    EXPECT_EQ(node::clampQ(-7), 1);
    EXPECT_EQ(node::clampQ(60), 60);
    EXPECT_EQ(node::clampQ(130), 100);
}

TEST(Refiner, RateAndBudget) {
    // The rate is a fifth of the capacity in bytes: 8,000,000 / 8 / 5 = 200,000 per second, and 50
    // ms of that is the 10,000-byte budget. A zero or negative capacity means no estimate: rate 0
    // and a fixed 48 KiB.
    struct Case {
        std::int64_t capacityBits;
        double rate;
        std::int64_t budget;
    } cases[] = {
        {0, 0, 49152},
        {-5, 0, 49152},
        {8000000, 200000, 10000},
        {100000, 2500, 2048},  // 125 bytes in 50 ms, raised to 2 KiB
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(node::refineRate(c.capacityBits), c.rate) << c.capacityBits;
        EXPECT_EQ(node::refineBudget(c.capacityBits), c.budget) << c.capacityBits;
    }
}

TEST(Refiner, DisabledUntilTheFirstWholeFrame) {
    node::Refiner r(64, 64);
    EXPECT_EQ(r.WForTests(), 64);
    EXPECT_EQ(r.HForTests(), 64);
    EXPECT_FALSE(r.Pending(60)) << "cells at 0, but not what the viewer holds";
    EXPECT_TRUE(r.Batch(60, 0, kNow).empty());
    r.NoteWhole(40);
    EXPECT_TRUE(r.Pending(60));
    r.Forget();
    EXPECT_FALSE(r.Pending(60));
    EXPECT_TRUE(r.Batch(60, 0, kNow).empty());
}

TEST(Refiner, PendingOnlyMoreThanFiveBelowTheWantedQuality) {
    node::Refiner r(1280, 720);
    r.NoteWhole(40);
    EXPECT_TRUE(r.Pending(60));
    EXPECT_TRUE(r.Pending(46));
    EXPECT_FALSE(r.Pending(45));
    EXPECT_FALSE(r.Pending(44));
}

TEST(Refiner, GridOfA720pPicture) {
    // 40 × 23 cells; the bottom row is 16 pixels high.
    node::Refiner r(1280, 720);
    r.NoteWhole(60);
    // Listed bottom row first, yet the batch must come back in row order. The second rectangle is
    // cell 39 of row 0.
    const Rects sent = {{0, 704, 32, 720}, {1248, 0, 1280, 32}};
    r.NoteSent(sent, 30);
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(1248,0,1280,32)(0,704,32,720)");
}

TEST(Refiner, RunsEndAtTheRightEdgeAndJoinDownwards) {
    node::Refiner r(1270, 64);
    r.NoteWhole(30);
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(0,0,1270,64)");
}

TEST(Refiner, EqualRunsInConsecutiveRowsMakeOneRectangle) {
    node::Refiner r(320, 320);
    r.NoteWhole(60);
    const Rects sent = {{64, 160, 160, 224},
                        {0, 288, 32, 320},
                        {64, 288, 96, 320},
                        {256, 0, 288, 32},
                        {256, 64, 288, 96}};
    r.NoteSent(sent, 30);
    // Runs in rows that do not touch stay apart; so do the bottom row's two
    // runs, the first of which does not line up with the block above.
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)),
              "(256,0,288,32)(256,64,288,96)(64,160,160,224)(0,288,32,320)(64,288,96,320)");
}

TEST(Refiner, BatchTakesTheLowestCellsFirst) {
    node::Refiner r(320, 64);
    r.NoteWhole(60);
    r.NoteSent(Rects{Cell(0, 0)}, 30);
    r.NoteSent(Rects{Cell(2, 0)}, 35);
    // At 45 this cell is 15 below the wanted 60 and thus due by itself; only the 10-step spread
    // above the batch's lowest quality holds it back.
    r.NoteSent(Rects{Cell(4, 0)}, 45);
    r.NoteSent(Rects{Cell(6, 1)}, 40);
    // Lowest 30: cells 30 to 40 qualify, 45 waits for a later batch.
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(0,0,32,32)(64,0,96,32)(192,32,224,64)");
}

TEST(Refiner, PartlyCoveredCellKeepsTheLowerQuality) {
    node::Refiner r(64, 64);
    r.NoteWhole(60);
    // A partial cover can lower a cell but not raise it: the cell takes min(60, 30) = 30, since
    // half of it now looks that bad.
    r.NoteSent(Rects{{0, 0, 16, 32}}, 30);
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(0,0,32,32)");
    r.NoteSent(Rects{{0, 0, 16, 32}}, 60);
    EXPECT_TRUE(r.Pending(60)) << "half a cell at 60 does not lift it";
    r.NoteSent(Rects{{-10, -10, 32, 40}}, 60);
    EXPECT_FALSE(r.Pending(60)) << "a cover reaching outside still covers the cell";
}

TEST(Refiner, CellIsCoveredWithinThePicture) {
    node::Refiner r(1270, 64);
    r.NoteWhole(30);
    r.NoteSent(Rects{{0, 0, 1248, 64}}, 60);
    // Cell 39 covers columns 1248..1269 only.
    r.NoteSent(Rects{{1248, 0, 1300, 100}}, 60);
    EXPECT_FALSE(r.Pending(60));
    // Starts 2 pixels inside cell 39, so it lowers the cell to 30, and the same rectangle at 60
    // cannot lift it again.
    r.NoteSent(Rects{{1250, 0, 1300, 100}}, 30);
    r.NoteSent(Rects{{1250, 0, 1300, 100}}, 60);
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(1248,0,1270,64)");
    // Quality 1 would betray a touched cell: it would become the lowest, and the cells at 30 would
    // fall outside the spread and leave the batch.
    r.NoteSent(Rects{{2000, 0, 2100, 64}, {0, 0, 0, 64}}, 1);  // outside or empty
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(1248,0,1270,64)");
}

TEST(Refiner, AllowanceWithoutAnEstimate) {
    // 49152 / 0.35 bytes per pixel = 140434 pixels: 137 cells.
    node::Refiner r(1280, 720);
    r.NoteWhole(40);
    // 137 cells are three full rows of 40 plus 17 more, and 17 × 32 = 544.
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(0,0,1280,96)(0,96,544,128)");
}

TEST(Refiner, AtMostTwelveRectangles) {
    node::Refiner r(1280, 64);
    r.NoteWhole(60);
    // Every other column, so no two runs can join: 20 separate cells, of which the twelfth is
    // column 22.
    for (int cx = 0; cx < 40; cx += 2)
        r.NoteSent(Rects{Cell(cx, 0)}, 30);
    const Rects b = r.Batch(60, 0, kNow);
    ASSERT_EQ(b.size(), 12u);
    EXPECT_EQ(b.back(), Cell(22, 0));
}

TEST(Refiner, BatchesArePacedToAFifthOfTheCapacity) {
    node::Refiner r(1280, 64);
    r.NoteWhole(40);
    const std::int64_t capacity = 8000000;  // budget 10,000 bytes: 27 cells
    Rects b = r.Batch(60, capacity, kNow);
    EXPECT_EQ(Show(b), "(0,0,864,32)");
    // Sent lifts the 27 cells to 60, so the next batch starts at x = 864: 13 cells finish row 0
    // and 14 begin row 1. The 10,000 bytes at 200,000 per second block batches for 50 ms.
    r.Sent(b, 60, 10000, capacity, kNow);
    EXPECT_TRUE(r.Batch(60, capacity, kNow + 49ms).empty()) << "10,000 bytes drain in 50 ms";
    b = r.Batch(60, capacity, kNow + 50ms);
    EXPECT_EQ(Show(b), "(864,0,1280,32)(0,32,448,64)");
}

TEST(Refiner, WithoutAnEstimateBatchesAreNotPaced) {
    node::Refiner r(1280, 64);
    r.NoteWhole(40);
    const Rects b = r.Batch(60, 8000000, kNow);
    r.Sent(b, 60, 10000, 8000000, kNow);  // next batch at +50 ms
    const Rects b2 = r.Batch(60, 8000000, kNow + 50ms);
    // Capacity 0 gives no rate to drain at, so this report sets no delay and the next batch may
    // come at the same instant.
    r.Sent(b2, 60, 10000, 0, kNow + 50ms);
    EXPECT_FALSE(r.Batch(60, 0, kNow + 50ms).empty());
}

TEST(Refiner, SizeOfSentPicturesTunesTheAllowance) {
    node::Refiner r(1280, 640);
    r.NoteWhole(40);
    const Rects b = r.Batch(60, 0, kNow);
    ASSERT_EQ(Show(b), "(0,0,1280,96)(0,96,544,128)");  // 137 cells
    // 137 × 1024 pixels in 281,395 bytes: about 2.006 bytes per pixel, so the
    // average becomes 1.178 and the allowance 49152 / 1.178 / 1024 = 40 cells.
    r.Sent(b, 60, 281395, 0, kNow);
    EXPECT_EQ(Show(r.Batch(60, 0, kNow)), "(544,96,1280,128)(0,128,544,160)");
}

TEST(Refiner, AllowanceIsAtLeastOneCell) {
    node::Refiner r(128, 32);
    r.NoteWhole(40);
    const std::int64_t capacity = 100000;                  // budget 2 KiB
    // Sent at 40, the cell stays due. The average becomes (0.35 + 10) / 2 = 5.175 bytes per pixel,
    // so 2048 bytes buy about 395 pixels, less than the 1024 of one cell.
    r.Sent(Rects{Cell(0, 0)}, 40, 10240, capacity, kNow);  // 10 bytes per pixel
    // 10,240 bytes drain in 4.096 s at 2,500 bytes per second.
    EXPECT_EQ(Show(r.Batch(60, capacity, kNow + 5s)), "(0,0,32,32)");
}

TEST(Refiner, PassIsSummedUpWhenNothingIsLeft) {
    LogCapture log;
    node::Refiner r(1280, 64);
    r.NoteWhole(40);
    const std::int64_t capacity = 8000000;
    node::Time t = kNow;
    Rects b = r.Batch(60, capacity, t);
    r.Sent(b, 60, 10000, capacity, t);
    t += 50ms;
    b = r.Batch(60, capacity, t);
    // Falls in a cell not yet refined. The summary still says 40, the lowest quality when the pass
    // began.
    r.NoteSent(Rects{Cell(39, 1)}, 30);  // a change at low quality meanwhile
    r.Sent(b, 60, 10000, capacity, t);
    t += 50ms;
    b = r.Batch(60, capacity, t);
    EXPECT_EQ(Show(b), "(448,32,1280,64)");
    EXPECT_TRUE(log.Lines().empty());
    // The last due cells go out, which closes the pass: 29,000 bytes make 28 KB, the batches held
    // 1 + 2 + 1 rectangles, and 150 ms is shown as 200ms.
    r.Sent(b, 60, 9000, capacity, t + 50ms);
    EXPECT_FALSE(r.Pending(60));
    EXPECT_EQ(log.Lines(),
              Lines{"Screen: 28 KB in 4 pieces re-sent at quality 60 over 200ms - what had gone "
                    "out at quality 40 and up while the channel was busy"});
    // The pass is closed: nothing more is logged.
    r.Sent(Rects{}, 60, 0, capacity, t + 100ms);
    EXPECT_EQ(log.Lines().size(), 1u);
}

TEST(Refiner, ForgetEndsThePassSilently) {
    LogCapture log;
    node::Refiner r(64, 64);
    r.NoteWhole(30);
    // Asking for a batch already opens a pass, here at quality 30, which Forget must discard.
    Rects b = r.Batch(60, 0, kNow);
    r.Forget();
    EXPECT_TRUE(log.Lines().empty());

    // A new episode starts its own pass.
    r.NoteWhole(40);
    b = r.Batch(60, 0, kNow + 10s);
    ASSERT_EQ(Show(b), "(0,0,64,64)");
    // The time runs from the Batch call, not from Sent: 250 ms, shown as 300ms. Had the first pass
    // survived, the line would name quality 30 and over 10 seconds. The 3000 bytes are cut down to
    // 2 KB.
    r.Sent(b, 60, 3000, 0, kNow + 10s + 250ms);
    EXPECT_EQ(log.Lines(),
              Lines{"Screen: 2 KB in 1 pieces re-sent at quality 60 over 300ms - what had gone out "
                    "at quality 40 and up while the channel was busy"});
}

}  // namespace
