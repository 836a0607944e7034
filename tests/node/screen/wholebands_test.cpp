// Cutting rectangles into bands and the whole-frame choice.
#include <gtest/gtest.h>

#include <vector>

#include "node/screen/wholebands.h"

namespace {

using node::Rect;
using Rects = std::vector<Rect>;

// Bands of one rectangle: Left/Right kept, rows from top in steps.
Rects Bands(int left, int top, int right, int bottom, int step) {
    // The last band is cut at bottom, so it may be shorter than step. Bands(0, 0, 400, 300, 48)
    // gives seven bands: six of 48 rows and one of 12, from 288 to 300.
    Rects out;
    for (int y = top; y < bottom; y += step)
        out.push_back({left, y, right, std::min(y + step, bottom)});
    return out;
}

// Keeps the order of the parts. The cases compare whole vectors, so bands must come out in the
// order of their source rectangles, top to bottom within each one.
Rects Concat(std::initializer_list<Rects> parts) {
    Rects out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The areas are simply added up: 50 rows of 20 plus 3 by 3 gives 1009. An empty list gives 0.
TEST(RectsArea, SumsInSixtyFourBits) {
    EXPECT_EQ(node::rectsArea(Rects{}), 0);
    EXPECT_EQ(node::rectsArea(Rects{{0, 0, 1920, 1080}}), 2073600);
    EXPECT_EQ(node::rectsArea(Rects{{10, 20, 30, 70}, {0, 0, 3, 3}}), 20 * 50 + 9);
    // 65536 × 65536 overflows 32 bits, not 64.
    EXPECT_EQ(node::rectsArea(Rects{{0, 0, 65536, 65536}, {0, 0, 65536, 65536}}), std::int64_t(1)
                                                                                      << 33);
}

// The expected steps follow from each rectangle's share of the cores, by area. Height over share
// is rounded up, then raised to a multiple of 16: 1080 / 8 = 135 becomes 144, and 500 / 4 = 125
// becomes 128. If the step covers the full height, the rectangle stays whole.
TEST(SplitForCores, Cases) {
    struct Case {
        const char* name;
        Rects in;
        int cores;
        Rects want;
    };
    // Together these cover 640000 pixels, far above the 120000 limit, so it is their count, equal
    // to the cores, that leaves them uncut.
    Rects eight;
    for (int i = 0; i < 8; ++i)
        eight.push_back({i * 200, 0, i * 200 + 200, 400});
    // Each is a quarter of the area, so it gets 2 of 8 cores: 400 / 2 = 200, rounded up to 208,
    // leaves 192 for the second band.
    Rects four400 = {
        {0, 0, 400, 400}, {400, 0, 800, 400}, {0, 400, 400, 800}, {400, 400, 800, 800}};
    const Case cases[] = {
        {"empty", {}, 8, {}},
        {"one core", {{0, 0, 1920, 1080}}, 1, {{0, 0, 1920, 1080}}},
        {"under 120000 pixels", {{0, 0, 400, 299}}, 8, {{0, 0, 400, 299}}},
        {"exactly 120000 pixels: split", {{0, 0, 400, 300}}, 8, Bands(0, 0, 400, 300, 48)},
        {"already eight rectangles", eight, 8, eight},
        {"full HD: 8 bands of 144, the last 72",
         {{0, 0, 1920, 1080}},
         8,
         Bands(0, 0, 1920, 1080, 144)},
        {"720p: 8 bands of 96, the last 48", {{0, 0, 1280, 720}}, 8, Bands(0, 0, 1280, 720, 96)},
        {"four 400x400: two bands each, 208 and 192", four400, 8,
         Concat({Bands(0, 0, 400, 400, 208), Bands(400, 0, 800, 400, 208),
                 Bands(0, 400, 400, 800, 208), Bands(400, 400, 800, 800, 208)})},
        {"10 rows high with share 4 stays whole",
         {{0, 0, 13000, 10}, {0, 100, 1000, 130}},
         5,
         {{0, 0, 13000, 10}, {0, 100, 1000, 130}}},
        {"bands count from the rectangle's own top",
         {{5, 7, 1005, 507}},
         4,
         Bands(5, 7, 1005, 507, 128)},
        {"a small rectangle beside a big one: share 7 → step 143 → 144; the small one share 1",
         {{0, 0, 1000, 1000}, {0, 2000, 10, 2010}},
         8,
         Concat({Bands(0, 0, 1000, 1000, 144), Rects{{0, 2000, 10, 2010}}})},
        {"two cores", {{0, 0, 1920, 1080}}, 2, Bands(0, 0, 1920, 1080, 544)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::SplitForCores(c.in, c.cores), c.want);
    }
}

TEST(SplitForCores, FullHDBandsAreMultiplesOf16) {
    auto b = node::SplitForCores(Rects{{0, 0, 1920, 1080}}, 8);
    // Must stop the test on a wrong count, because back() below is undefined on an empty vector.
    ASSERT_EQ(b.size(), 8u);
    for (std::size_t i = 0; i + 1 < b.size(); ++i)
        EXPECT_EQ(b[i].Bottom - b[i].Top, 144);
    // Seven bands of 144 take 1008 rows, which leaves 72.
    EXPECT_EQ(b.back().Bottom - b.back().Top, 72);
}

// An empty result means "send the frame whole". There is no core count to pass: the expected bands
// are the ones SplitForCores gives for eight cores. A 20000 by 16 frame has 320000 pixels, well
// over the limit, but its 16 rows make a single band, so it also comes back empty.
TEST(WholeBands, Cases) {
    struct Case {
        const char* name;
        int w, h;
        bool ack, parts, needWhole;
        Rects want;
    };
    const Case cases[] = {
        {"ack without parts: whole, even for a big frame", 3840, 2160, true, false, false, {}},
        {"need whole", 1920, 1080, false, false, true, {}},
        {"need whole with ack and parts", 1920, 1080, true, true, true, {}},
        {"neither flag: bands", 1280, 720, false, false, false, Bands(0, 0, 1280, 720, 96)},
        {"ack and parts: bands", 1920, 1080, true, true, false, Bands(0, 0, 1920, 1080, 144)},
        {"parts only: bands", 1920, 1080, false, true, false, Bands(0, 0, 1920, 1080, 144)},
        {"under 120000 pixels: whole", 400, 299, false, false, false, {}},
        {"a frame too short to cut: whole", 20000, 16, false, false, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::WholeBands(c.w, c.h, c.ack, c.parts, c.needWhole), c.want);
    }
}

}  // namespace
