/*
 * Checks the conversions between 4-byte pixels and NV12 (a luma plane followed by rows of
 * interleaved Cb, Cr pairs) in both directions. Small hand-computed pictures pin down colours,
 * channel order, strides and the chroma offset. Larger random ones are compared with integer
 * formulas written out in the tests, at sizes meant to be divided among the threads of the
 * conversion pool. Filler bytes placed in outputs and padding reveal writes or reads outside the
 * pixels. Two outcomes for bad sizes are kept apart: a refused call returns false, while a frame
 * whose bytes run out returns true after a partial picture.
 */
#include "vcodec/nv12.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vcodec/convpool.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A w×h picture of one 4-byte pixel, rows stride bytes apart, padding 0xEE.
Bytes Solid(int w, int h, std::array<std::uint8_t, 4> px, int stride) {
    // The stride must be at least 4·w, otherwise rows would overlap and the last copy would run
    // past the vector.
    Bytes b(static_cast<std::size_t>(stride) * h, 0xEE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            std::copy(px.begin(), px.end(), b.begin() + y * stride + 4 * x);
    return b;
}

TEST(NV12, KnownColoursBothWays) {
    struct Case {
        const char* name;
        std::array<std::uint8_t, 4> bgra;
        std::uint8_t y, cb, cr;
        std::array<std::uint8_t, 4> back;  // BGRA after the round trip
    };
    // Red traced: Y = ((66·255 + 128) >> 8) + 16 = 82, Cb = ((-38·255 + 128) >> 8) + 128 = 90, Cr
    // = ((112·255 + 128) >> 8) + 128 = 240. Going back, green is 300 >> 8 = 1, so the round trip
    // is not exact. The source alpha of 9 is dropped and comes back as 255.
    const Case cases[] = {
        {"black", {0, 0, 0, 9}, 16, 128, 128, {0, 0, 0, 255}},
        {"white", {255, 255, 255, 9}, 235, 128, 128, {255, 255, 255, 255}},
        {"red", {0, 0, 255, 9}, 82, 90, 240, {0, 1, 255, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A stride wider than the pixels: the padding must never be read.
        const Bytes src = Solid(4, 2, c.bgra, 4 * 4 + 8);
        Bytes nv12(vcodec::NV12Size(4, 2));
        ASSERT_TRUE(vcodec::BGRAToNV12(src, 24, nv12, 4, 2));
        EXPECT_EQ(nv12, (Bytes{c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.y, c.cb, c.cr, c.cb, c.cr}));

        // A stride of 0 stands for the width and a chroma offset of 0 for the end of the luma
        // plane, here byte 8.
        vcodec::NV12Frame f{nv12, 4, 2, 0, 0};
        Bytes out(4 * 2 * 4);
        ASSERT_TRUE(vcodec::NV12ToBGRA(f, out));
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(Bytes(out.begin() + 4 * i, out.begin() + 4 * i + 4),
                      Bytes(c.back.begin(), c.back.end()));
    }
}

TEST(NV12, ChromaIsTheMeanOfEachBlockAndOddRowsHaveNone) {
    // Left block: two black, two white pixels; right block white. Three rows:
    // the last row has luma only.
    Bytes src = Solid(4, 3, {255, 255, 255, 0}, 16);
    for (int i = 0; i < 4; ++i)
        src[i] = 0;  // (0,0) black
    for (int i = 16; i < 20; ++i)
        src[i] = 0;  // (0,1) black
    // The filler 0x77 differs from the expected 128, so a chroma pair left unwritten would show.
    // The size is 12 luma bytes plus a single chroma row of 4, since the third row has no partner.
    Bytes nv12(vcodec::NV12Size(4, 3), 0x77);
    ASSERT_TRUE(vcodec::BGRAToNV12(src, 16, nv12, 4, 3));
    EXPECT_EQ(nv12.size(), 4u * 3 + 4);
    EXPECT_EQ(nv12[0], 16);
    EXPECT_EQ(nv12[1], 235);
    // Mean 127 on every channel gives grey luma-free chroma 128.
    EXPECT_EQ(nv12[12], 128);
    EXPECT_EQ(nv12[13], 128);
}

TEST(NV12, BlueAndRedPositionsOfTheTwoOutputs) {
    // A one-row frame can still carry a chroma pair; the decoder reads it at offset 2, right after
    // the luma.
    const Bytes nv12 = {82, 82, 90, 240};  // 2×1 red
    vcodec::NV12Frame f{nv12, 2, 1, 0, 0};
    Bytes bgra(8), rgba(8);
    ASSERT_TRUE(vcodec::NV12ToBGRA(f, bgra));
    // The last two arguments are the byte positions of red and blue within an output pixel: 0 and
    // 2 give RGBA, 2 and 0 give BGRA.
    ASSERT_TRUE(vcodec::nv12ToRGB(f, rgba, 0, 2));
    EXPECT_EQ(bgra[0], 0);
    EXPECT_EQ(bgra[2], 255);
    EXPECT_EQ(rgba[0], 255);
    EXPECT_EQ(rgba[2], 0);
}

TEST(NV12, StrideAndChromaBaseOfADecodedFrame) {
    // 2×2 with rows 8 bytes apart and the chroma plane at 32.
    Bytes pix(40, 0);
    // The second luma row starts at byte 8. A converter that assumed packed rows would read zeros
    // from bytes 2 and 3 and give dark pixels.
    pix[0] = pix[1] = pix[8] = pix[9] = 235;
    pix[32] = 128;
    pix[33] = 128;
    vcodec::NV12Frame f{pix, 2, 2, 8, 32};
    Bytes out(16);
    ASSERT_TRUE(vcodec::NV12ToBGRA(f, out));
    EXPECT_EQ(out, Bytes(16, 255));
}

TEST(NV12, AShortPixStopsTheJobAtTheFirstPixelItCannotReach) {
    const int w = 4, h = 4;
    // One byte short of 24, so the final Cr at index 23 is missing. Pixel (2,2) needs the pair at
    // 16 + 4 + 2 = 22 and 23, which makes it the first one out of reach.
    Bytes pix(vcodec::NV12Size(w, h) - 1, 128);
    std::fill(pix.begin(), pix.begin() + w * h, 235);
    vcodec::NV12Frame f{pix, w, h, 0, 0};
    Bytes out(w * h * 4, 0x11);
    ASSERT_TRUE(vcodec::NV12ToBGRA(f, out));
    // Rows 0-1 and the first pair of row 2 are written; from (2,2) on, the
    // last chroma pair is incomplete and nothing more is.
    const std::size_t stop = (2 * w + 2) * 4;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + stop), Bytes(stop, 255));
    EXPECT_EQ(Bytes(out.begin() + stop, out.end()), Bytes(out.size() - stop, 0x11));
}

TEST(NV12, ShortOrBadBuffersAreRefusedUntouched) {
    const Bytes src = Solid(4, 2, {1, 2, 3, 4}, 16);
    Bytes dst(vcodec::NV12Size(4, 2), 0x5A);
    const Bytes before = dst;
    struct Case {
        const char* name;
        std::size_t srcSize, dstSize;
        int stride, w, h;
    };
    const Case cases[] = {
        {"short src", src.size() - 1, dst.size(), 16, 4, 2},
        {"short dst", src.size(), dst.size() - 1, 16, 4, 2},
        {"stride under the width", src.size(), dst.size(), 12, 4, 2},
        {"odd width", src.size(), dst.size(), 16, 3, 2},
        {"negative height", src.size(), dst.size(), 16, 4, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The spans shorten only the view, so the vectors keep their full length and the whole
        // destination can be compared afterwards.
        EXPECT_FALSE(vcodec::BGRAToNV12(std::span(src).first(c.srcSize), c.stride,
                                        std::span(dst).first(c.dstSize), c.w, c.h));
        EXPECT_EQ(dst, before);
    }
    vcodec::NV12Frame f{dst, 4, 2, 0, 0};
    Bytes out(4 * 2 * 4 - 1);
    EXPECT_FALSE(vcodec::NV12ToBGRA(f, out));
    f.Stride = 3;  // shorter than a row
    // Back to the full 4·2·4 bytes, which leaves the stride as the only reason for refusal.
    out.resize(32);
    EXPECT_FALSE(vcodec::NV12ToBGRA(f, out));
}

TEST(NV12, EmptyMeansNoPixels) {
    vcodec::NV12Frame none;
    EXPECT_TRUE(none.Empty());
    // A frame with a byte in it but no width or height is not empty: the answer depends on the
    // bytes, not on the dimensions.
    vcodec::NV12Frame zeroWide{Bytes{1}, 0, 0, 0, 0};
    EXPECT_FALSE(zeroWide.Empty());
}

TEST(NV12, RowSplitting) {
    using R = std::vector<vcodec::RowRange>;
    // Ranges are half-open. PairJobs cuts at even rows so that two rows sharing a chroma row stay
    // in one job: 35 rows over 4 threads make 18 pairs, 5 pairs or 10 rows per job, and the last
    // job takes the remaining 5 rows. RowJobs may cut anywhere, so 10 rows over 4 become 3, 3, 3
    // and 1.
    EXPECT_EQ(vcodec::PairJobs(14, 8), (R{{0, 14}}));  // 7 row pairs: one thread
    EXPECT_EQ(vcodec::PairJobs(16, 8),
              (R{{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}}));
    EXPECT_EQ(vcodec::PairJobs(1080, 1), (R{{0, 1080}}));
    EXPECT_EQ(vcodec::PairJobs(35, 4), (R{{0, 10}, {10, 20}, {20, 30}, {30, 35}}));
    EXPECT_EQ(vcodec::RowJobs(7, 8), (R{{0, 7}}));
    EXPECT_EQ(vcodec::RowJobs(10, 4), (R{{0, 3}, {3, 6}, {6, 9}, {9, 10}}));
}

// Every pixel of a picture large enough to be split over the pool, against
// the conversion written out plainly, both directions.
TEST(NV12, SplitConversionMatchesThePlainFormula) {
    const int w = 64, h = 68;
    Bytes src(static_cast<std::size_t>(w) * 4 * h);
    std::srand(7);
    for (auto& b : src)
        b = static_cast<std::uint8_t>(std::rand());
    Bytes nv12(vcodec::NV12Size(w, h));
    ASSERT_TRUE(vcodec::BGRAToNV12(src, w * 4, nv12, w, h));
    auto at = [&](int x, int y, int c) { return int(src[(y * w + x) * 4 + c]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int r = at(x, y, 2), g = at(x, y, 1), b = at(x, y, 0);
            // No clamp is needed: the weights sum to 220, so the result stays between 16 and 235.
            ASSERT_EQ(nv12[y * w + x], ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    for (int y = 0; y + 1 < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            int m[3];
            // The mean is taken per channel before the conversion and its division truncates;
            // averaging converted chroma instead could round differently.
            for (int c = 0; c < 3; ++c)
                m[c] = (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c)) / 4;
            const int r = m[2], g = m[1], b = m[0];
            const std::size_t i = w * h + (y / 2) * w + x;
            ASSERT_EQ(nv12[i], std::clamp(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128, 0, 255));
            ASSERT_EQ(nv12[i + 1],
                      std::clamp(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128, 0, 255));
        }

    vcodec::NV12Frame f{nv12, w, h, 0, 0};
    Bytes out(static_cast<std::size_t>(w) * h * 4);
    ASSERT_TRUE(vcodec::NV12ToBGRA(f, out));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int Y = nv12[y * w + x];
            // Clearing the low bit of x makes both pixels of a pair use the same Cb, Cr: x = 3
            // reads the pair at 2.
            const std::size_t ci = w * h + (y / 2) * w + (x & ~1);
            const int cb = nv12[ci], cr = nv12[ci + 1];
            const std::uint8_t* px = &out[(y * w + x) * 4];
            // The constants fold in the offsets and the rounding: 70688 = 298·16 + 516·128 - 128.
            // The green and red constants are built the same way.
            ASSERT_EQ(px[0], std::clamp((298 * Y + 516 * cb - 70688) >> 8, 0, 255));
            ASSERT_EQ(px[1], std::clamp((298 * Y - 100 * cb - 208 * cr + 34784) >> 8, 0, 255));
            ASSERT_EQ(px[2], std::clamp((298 * Y + 409 * cr - 56992) >> 8, 0, 255));
            ASSERT_EQ(px[3], 255);
        }
    EXPECT_GE(vcodec::convPool().Workers(), 1);
    EXPECT_LE(vcodec::convPool().Workers(), 8);
}

// Odd widths, own strides and chroma offsets, and pictures cut short
// anywhere: both orders write exactly the pixels the plain formula reaches,
// in row order up to the first pixel whose luma byte or chroma pair is
// missing, and leave every other byte alone.
TEST(NV12, OddAndShortFramesMatchThePlainFormula) {
    struct Case {
        const char* name;
        int w, h, stride, uvBase;
        int cut;  // bytes missing from the default size, or, below 0, the size itself negated
    };
    // In the wider-stride case 19 bytes hold luma rows at 0, 8 and 16, so row 2 ends after x = 2,
    // between two pixels that share chroma. Cutting 20 of 36 bytes leaves 16, short of the chroma
    // base at 24, so not even the first pixel can be converted.
    const Case cases[] = {
        {"whole", 6, 4, 0, 0, 0},
        {"last chroma byte missing", 6, 4, 0, 0, 1},
        {"last chroma row half there", 6, 4, 0, 0, 4},
        {"odd width", 5, 4, 0, 0, 0},
        {"odd width, one chroma byte missing", 5, 6, 0, 0, 1},
        {"wider stride, chroma inside the luma plane, luma ends mid-pair", 6, 4, 8, 4, -19},
        {"cut inside the luma plane", 6, 4, 0, 0, 20},
        {"split over the pool, cut", 64, 40, 0, 0, 7},
        {"split over the pool, odd width", 63, 40, 0, 0, 0},
    };
    std::srand(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t stride = c.stride != 0 ? c.stride : c.w;
        const std::size_t base = c.uvBase != 0 ? c.uvBase : stride * c.h;
        // With an odd width the last pair of a row needs one byte beyond its stride. For 5×4,
        // pixel (4,2) wants bytes 29 and 30 of a 30-byte frame, so even an uncut picture stops
        // there; in row 0 the same column borrows the first byte of the next chroma row as Cr.
        const std::size_t full = base + stride * ((c.h + 1) / 2);
        const std::size_t size = c.cut < 0 ? static_cast<std::size_t>(-c.cut) : full - c.cut;
        Bytes pix(size);
        for (auto& b : pix)
            b = static_cast<std::uint8_t>(std::rand());
        // The frame gets the raw stride and offset, zeros included, so the converter has to work
        // out the same defaults as the two lines above.
        const vcodec::NV12Frame f{pix, c.w, c.h, c.stride, c.uvBase};

        for (const bool bgra : {true, false}) {
            SCOPED_TRACE(bgra ? "BGRA" : "RGBA");
            const int ri = bgra ? 2 : 0, bi = bgra ? 0 : 2;
            Bytes want(static_cast<std::size_t>(c.w) * c.h * 4, 0x11);
            bool stopped = false;
            for (int y = 0; y < c.h && !stopped; ++y)
                for (int x = 0; x < c.w; ++x) {
                    const std::size_t li = y * stride + x;
                    const std::size_t ci = base + (y / 2) * stride + (x & ~1);
                    if (li >= size || ci + 1 >= size) {
                        // The break leaves only the current row; the flag also ends the row loop,
                        // because later rows must stay unwritten even where their own bytes exist.
                        stopped = true;
                        break;
                    }
                    const int Y = pix[li], cb = pix[ci], cr = pix[ci + 1];
                    std::uint8_t* px = &want[(static_cast<std::size_t>(y) * c.w + x) * 4];
                    px[ri] = static_cast<std::uint8_t>(
                        std::clamp((298 * Y + 409 * cr - 56992) >> 8, 0, 255));
                    px[1] = static_cast<std::uint8_t>(
                        std::clamp((298 * Y - 100 * cb - 208 * cr + 34784) >> 8, 0, 255));
                    px[bi] = static_cast<std::uint8_t>(
                        std::clamp((298 * Y + 516 * cb - 70688) >> 8, 0, 255));
                    px[3] = 255;
                }
            // Same filler as the expected picture. Written pixels have alpha 255, so a pixel
            // wrongly written or wrongly skipped differs at least in that byte.
            Bytes out(want.size(), 0x11);
            ASSERT_TRUE(vcodec::nv12ToRGB(f, out, ri, bi));
            EXPECT_EQ(out, want);
        }
    }
}

TEST(NV12, OnlyTheTwoChannelOrdersAreWritten) {
    // The frame and the output are both full size, so only the channel positions can cause the
    // refusal: red in the green slot, then red and blue in the same slot.
    const vcodec::NV12Frame f{Bytes(vcodec::NV12Size(4, 2), 128), 4, 2, 0, 0};
    Bytes out(4 * 2 * 4, 0x11);
    EXPECT_FALSE(vcodec::nv12ToRGB(f, out, 1, 0));
    EXPECT_FALSE(vcodec::nv12ToRGB(f, out, 2, 2));
    EXPECT_EQ(out, Bytes(out.size(), 0x11));
}

}  // namespace
