// Pixel work without a display: straight and scaled copies, and drawing the
// pointer.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "grab/cursor.h"
#include "grab/scale.h"

namespace {

using node::Rect;

TEST(CopyOpaque, CopiesOnlyTheRectangleWithAlphaSet) {
    const int w = 6, h = 4;
    // The source has 96 bytes numbered from 0 to 95 without wrapping, so a pixel copied from the
    // wrong place shows up as a wrong value.
    std::vector<std::uint8_t> src(w * h * 4), dst(w * h * 4, 0);
    for (std::size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<std::uint8_t>(i);
    // The rectangle reaches past the 6 x 4 picture and must be clipped to columns 4 and 5 of rows
    // 2 and 3.
    grab::CopyOpaque(src.data(), w * 4, dst.data(), w * 4, w, h, Rect{4, 2, 9, 9});
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::size_t i = (y * w + x) * 4;
            const bool in = x >= 4 && y >= 2;
            EXPECT_EQ(dst[i], in ? src[i] : 0) << x << "," << y;
            // Alpha becomes 255 whatever the source holds: at (4, 2) the source byte is 67.
            // Outside the rectangle the destination keeps its zeros.
            EXPECT_EQ(dst[i + 3], in ? 255 : 0) << x << "," << y;
        }
    }
}

TEST(ScaleRectOut, CoversEveryPixelThatReadsTheChange) {
    EXPECT_EQ(grab::ScaleRectOut(Rect{10, 10, 20, 20}, 100, 100, 50, 50), (Rect{5, 5, 10, 10}));
    // Edges that fall between pixels are rounded outwards: 11 / 2 = 5.5 goes down to 5 and 21 / 2
    // = 10.5 goes up to 11.
    EXPECT_EQ(grab::ScaleRectOut(Rect{11, 11, 21, 21}, 100, 100, 50, 50), (Rect{5, 5, 11, 11}));
    // The middle one of three pixels spans 2/3 to 4/3 of the smaller picture, so both output
    // pixels read it.
    EXPECT_EQ(grab::ScaleRectOut(Rect{1, 1, 2, 2}, 3, 3, 2, 2), (Rect{0, 0, 2, 2}));
    // Clipped to the source first, giving {0, 0, 100, 9}; the width is then halved to 50 and the
    // height doubled to 18.
    EXPECT_EQ(grab::ScaleRectOut(Rect{-5, 0, 500, 9}, 100, 10, 50, 20), (Rect{0, 0, 50, 18}));
}

// A change of one source pixel alters exactly destination pixels inside the
// rectangle ScaleRectOut gives.
TEST(Scaler, ChangesStayInsideTheMappedRectangle) {
    struct Case {
        int sw, sh, dw, dh;
    };
    // Shrinking, enlarging and equal size, the first two with different ratios in the two
    // directions.
    for (const Case c : {Case{7, 5, 3, 2}, Case{5, 7, 9, 11}, Case{10, 10, 10, 10}}) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << "->" << c.dw << "x" << c.dh);
        grab::Scaler s(c.sw, c.sh, c.dw, c.dh);
        std::vector<std::uint8_t> src(c.sw * c.sh * 4, 100);
        std::vector<std::uint8_t> before(c.dw * c.dh * 4), after(c.dw * c.dh * 4);
        s.Draw(src.data(), c.sw * 4, before.data(), c.dw * 4, Rect{0, 0, c.dw, c.dh});
        for (int y = 0; y < c.sh; ++y) {
            for (int x = 0; x < c.sw; ++x) {
                auto changed = src;
                // Only the green byte of one pixel goes from 100 to 255, and the same channel is
                // compared below.
                changed[(y * c.sw + x) * 4 + 1] = 255;
                s.Draw(changed.data(), c.sw * 4, after.data(), c.dw * 4, Rect{0, 0, c.dw, c.dh});
                const Rect out =
                    grab::ScaleRectOut(Rect{x, y, x + 1, y + 1}, c.sw, c.sh, c.dw, c.dh);
                for (int v = 0; v < c.dh; ++v) {
                    for (int u = 0; u < c.dw; ++u) {
                        const std::size_t i = (v * c.dw + u) * 4 + 1;
                        // The check runs one way: a pixel that changed must lie inside the
                        // rectangle, but one inside may stay the same, since rounding can hide a
                        // small share.
                        if (after[i] != before[i]) {
                            EXPECT_TRUE(u >= out.Left && u < out.Right && v >= out.Top &&
                                        v < out.Bottom);
                        }
                    }
                }
            }
        }
    }
}

TEST(Scaler, AveragesTheAreaEachPixelCovers) {
    // 4 x 2 to 2 x 1: each output pixel is the mean of a 2 x 2 block.
    const std::vector<std::uint8_t> src = {
        0,   0,   0,   0, 100, 0, 0, 0, 200, 10, 0, 0, 255, 10, 0, 0,
        100, 100, 100, 0, 0,   0, 0, 0, 200, 30, 0, 0, 200, 30, 0, 0,
    };
    std::vector<std::uint8_t> dst(8, 0);
    grab::Scaler(4, 2, 2, 1).Draw(src.data(), 16, dst.data(), 8, Rect{0, 0, 2, 1});
    // The first block's blue is (0 + 100 + 100 + 0) / 4 = 50. The second's is (200 + 255 + 200 +
    // 200) / 4 = 213.75, rounded to 214. Alpha is 255 although the source alpha is 0.
    const std::vector<std::uint8_t> want = {50, 25, 25, 255, 214, 20, 0, 255};
    EXPECT_EQ(dst, want);

    // Same size is a plain copy; uniform pictures stay uniform at any size.
    std::vector<std::uint8_t> flat(5 * 3 * 4, 77), out(7 * 4 * 4, 0);
    grab::Scaler(5, 3, 7, 4).Draw(flat.data(), 20, out.data(), 28, Rect{0, 0, 7, 4});
    for (std::size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ(out[i], i % 4 == 3 ? 255 : 77);
}

TEST(DrawCursor, BlendsPremultipliedOverThePicture) {
    const int w = 4, h = 3;
    std::vector<std::uint8_t> px(w * h * 4, 200);
    // Opaque red, half-transparent black, fully transparent; at (2, 1) so the
    // last column falls outside the picture.
    const std::vector<std::uint32_t> argb = {0xffff0000u, 0x80000000u, 0x00000000u};
    // The picture is 3 x 1 and is placed at column 2, row 1, so its third value would land in
    // column 4 of a picture that is 4 wide.
    grab::DrawCursor(px.data(), w * 4, w, h, grab::CursorPicture{argb, 3, 1, 2, 1});
    auto at = [&](int x, int y) { return &px[(y * w + x) * 4]; };
    // Bytes are stored blue first, so opaque red leaves 0 at offset 0 and puts 255 at offset 2.
    EXPECT_EQ(at(2, 1)[0], 0);
    EXPECT_EQ(at(2, 1)[2], 255);
    EXPECT_EQ(at(3, 1)[0], 100);  // 200 * 127 / 255
    EXPECT_EQ(at(3, 1)[1], 100);
    // The neighbours to the left and above keep their value, which shows that the position is not
    // off by one.
    EXPECT_EQ(at(1, 1)[0], 200);
    EXPECT_EQ(at(2, 0)[0], 200);
    // A picture smaller than its size says is not drawn at all.
    std::vector<std::uint8_t> untouched(w * h * 4, 200);
    // A 2 x 2 picture needs four values and argb holds three.
    grab::DrawCursor(untouched.data(), w * 4, w, h, grab::CursorPicture{argb, 2, 2, 0, 0});
    EXPECT_EQ(untouched, std::vector<std::uint8_t>(w * h * 4, 200));
}

}  // namespace
