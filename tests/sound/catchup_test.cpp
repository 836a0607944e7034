#include "sound/catchup.h"

#include <gtest/gtest.h>

namespace sound {
namespace {

using namespace std::chrono_literals;

// Stereo 16-bit: 4 bytes a frame; a reserve of 100 bytes and a 1 s window.
struct Fixture {
    CatchUp c{100, 1s, 4};
    CatchUp::Time t0{};
    std::size_t at(std::chrono::milliseconds when, std::int64_t waiting, std::size_t n) {
        return c.Skip(waiting, n, t0 + when);
    }
};

TEST(CatchUp, SkipsWhatNoWriteOfAWindowNeeded) {
    Fixture f;
    // The first window: however much waits, nothing is skipped yet.
    EXPECT_EQ(f.at(0ms, 5000, 400), 0u);
    EXPECT_EQ(f.at(500ms, 3000, 400), 0u);
    EXPECT_EQ(f.at(900ms, 4000, 400), 0u);
    // Its end: the least (3000) less the reserve is owed, skipped from the
    // front of this and the next pieces, never more than a piece.
    EXPECT_EQ(f.at(1000ms, 4000, 2000), 2000u);
    EXPECT_EQ(f.at(1020ms, 2000, 2000), 900u);
    EXPECT_EQ(f.at(1040ms, 1100, 2000), 0u);
}

TEST(CatchUp, KeepsTheReserveAndWholeFrames) {
    struct {
        const char* name;
        std::int64_t least;  // the least that waited in the first window
        std::size_t skipped;
    } cases[] = {
        {"below the reserve", 60, 0}, {"the reserve itself", 100, 0},
        {"a frame above", 104, 4},    {"part of a frame above", 107, 4},
        {"far above", 4100, 4000},
    };
    for (const auto& c : cases) {
        Fixture f;
        f.at(0ms, c.least, 400);
        EXPECT_EQ(f.at(1000ms, c.least + 20, 8000), c.skipped) << c.name;
    }
}

TEST(CatchUp, ADryServerOrANewStreamOwesNothing) {
    Fixture f;
    f.at(0ms, 2000, 400);
    EXPECT_EQ(f.at(1000ms, 2000, 400), 400u);  // 1500 still owed
    EXPECT_EQ(f.at(1020ms, 0, 400), 0u);       // ran dry: the delay is gone
    EXPECT_EQ(f.at(1040ms, 400, 400), 0u);

    Fixture g;
    g.at(0ms, 2000, 400);
    EXPECT_EQ(g.at(1000ms, 2000, 400), 400u);
    g.c.Reset();
    EXPECT_EQ(g.at(1020ms, 2000, 400), 0u);  // a new first window
    EXPECT_EQ(g.at(2020ms, 2000, 400), 400u);
}

TEST(CatchUp, ReserveAndWindowOfAPlayer) {
    EXPECT_EQ(CatchUpReserve(48000, 4), 960u);  // 5 ms
    EXPECT_EQ(CatchUpReserve(48000, 2), 480u);
    EXPECT_EQ(CatchUpReserve(8000, 2), 80u);
    EXPECT_EQ(CatchUpWindow(4), 1s);
    EXPECT_EQ(CatchUpWindow(16), 4s);
}

}  // namespace
}  // namespace sound
