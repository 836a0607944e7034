// The BGRA to RGBA permutation of the JPEG path.
#include "node/screen/permute.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(BGRAToRGBA, SwapsRedAndBlueAndMakesOpaque) {
    std::vector<std::uint8_t> src = {10, 20, 30, 40, 1, 2, 3, 4, 9, 9,  // row 0 + 2 padding
                                     50, 60, 70, 0,  5, 6, 7, 8, 9, 9};
    // The 0xee fill makes stray writes visible: each 10-byte row holds 8 bytes of pixels, and its
    // last 2 must still be 0xee afterwards. The source alphas 40, 4, 0 and 8 all differ from 255,
    // so a copied alpha would fail too.
    std::vector<std::uint8_t> dst(20, 0xee);
    node::BGRAToRGBA(dst, 10, src, 10, 2, 2);
    const std::vector<std::uint8_t> want = {30, 20, 10, 255, 3, 2, 1, 255, 0xee, 0xee,
                                            70, 60, 50, 255, 7, 6, 5, 255, 0xee, 0xee};
    EXPECT_EQ(dst, want);
}

TEST(BGRAToRGBA, LeavesTheDestinationAloneWhenABufferIsShort) {
    struct Case {
        const char* name;
        std::size_t src, dst;
        int w, h;
    };
    // Two rows of stride 12 and width 2: 12 + 8 = 20 bytes each way.
    const Case cases[] = {
        {"source one byte short", 19, 20, 2, 2},
        {"destination one byte short", 20, 19, 2, 2},
        {"no width", 20, 20, 0, 2},
        {"no height", 20, 20, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> src(c.src, 7), dst(c.dst, 0xee);
        node::BGRAToRGBA(dst, 12, src, 12, c.w, c.h);
        EXPECT_EQ(dst, std::vector<std::uint8_t>(c.dst, 0xee));
    }
    // The counterpart of the cases above: exactly 20 bytes are enough, because the last row needs
    // no padding. Byte 19 is the last pixel's alpha, so 255 there shows that the conversion
    // reached the end.
    std::vector<std::uint8_t> src(20, 7), dst(20, 0xee);
    node::BGRAToRGBA(dst, 12, src, 12, 2, 2);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(dst[19], 255);
}

}  // namespace
