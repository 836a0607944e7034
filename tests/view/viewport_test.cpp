/*
 * Checks the geometry of a picture shown in a window: its drawn size, its position, how far it
 * pans and which fraction of it lies under a window point. The Viewport holds the picture's size,
 * zoom and offsets, while the window's size is passed to each call. Zoom 0, the default, fits the
 * picture to the window. The last test covers two free functions that need no Viewport.
 */
#include "view/viewport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using view::Placement;
using view::Viewport;

TEST(ViewportTest, FitModePlacement) {
    struct Case {
        int viewW, viewH;
        Placement want;
    } cases[] = {
        // Scale 1.0055: drawn at its own size, centred.
        {1610, 905, {5, 2, 1600, 900}},
        {800, 600, {0, 75, 800, 450}},
        // Fit mode enlarges too.
        {3200, 2000, {0, 100, 3200, 1800}},
        {1600, 900, {0, 0, 1600, 900}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewW << "x" << c.viewH);
        Viewport v{.W = 1600, .H = 900};
        EXPECT_EQ(v.Place(c.viewW, c.viewH), c.want);
    }
    // With no picture size to derive a ratio from, the scale falls back to 1.
    Viewport empty;
    EXPECT_EQ(empty.Scale(100, 100), 1);
}

TEST(ViewportTest, ZoomedPictureSizeAndPanLimits) {
    Viewport v{.W = 1600, .H = 900, .Zoom = 2};
    EXPECT_EQ(v.Size(1000, 700), std::make_pair(3200, 1800));
    // Offsets stop at picture size less window size: 3200 - 1000 = 2200 and 1800 - 700 = 1100. The
    // result tells whether an offset changed, so pushing on at the limit returns false.
    EXPECT_TRUE(v.Pan(5000, 5000, 1000, 700));
    EXPECT_EQ(v.OffX, 2200);
    EXPECT_EQ(v.OffY, 1100);
    EXPECT_FALSE(v.Pan(10, 10, 1000, 700));
    EXPECT_TRUE(v.Pan(-100, 0, 1000, 700));
    EXPECT_EQ(v.OffX, 2100);
    EXPECT_TRUE(v.Pan(-9000, -9000, 1000, 700));
    EXPECT_EQ(v.OffX, 0);
    EXPECT_EQ(v.OffY, 0);
    EXPECT_FALSE(v.Pan(-1, -1, 1000, 700));
    EXPECT_EQ(v.Place(1000, 700), (Placement{0, 0, 3200, 1800}));
    v.OffX = 300;
    EXPECT_EQ(v.Place(1000, 700), (Placement{-300, 0, 3200, 1800}));

    // A picture smaller than the window does not pan at all.
    Viewport small{.W = 100, .H = 100, .Zoom = 1};
    EXPECT_FALSE(small.Pan(10, 10, 1000, 700));
    EXPECT_EQ(small.OffX, 0);
}

TEST(ViewportTest, SetZoomKeepsAnchorPoint) {
    Viewport v{.W = 1600, .H = 900};
    const int vw = 1000, vh = 700;
    const auto before = v.Fraction(vw / 2, vh / 2, vw, vh);
    v.SetZoom(2, vw / 2, vh / 2, vw, vh);
    EXPECT_EQ(v.Zoom, 2);
    const auto after = v.Fraction(vw / 2, vh / 2, vw, vh);
    const auto [w, h] = v.Size(vw, vh);
    // The difference in fractions times the zoomed size is the anchor's drift in pixels; one pixel
    // is allowed for rounding.
    EXPECT_LE(std::abs(before.first - after.first) * w, 1.0);
    EXPECT_LE(std::abs(before.second - after.second) * h, 1.0);

    // Back to fit: offsets return to 0 since the picture fits.
    v.SetZoom(0, 10, 10, vw, vh);
    EXPECT_EQ(v.OffX, 0);
    EXPECT_EQ(v.OffY, 0);

    Viewport none;
    none.SetZoom(3, 5, 5, vw, vh);
    EXPECT_EQ(none.Zoom, 3);
}

TEST(ViewportTest, FractionIsNotClamped) {
    Viewport v{.W = 1600, .H = 900};
    const auto [fx, fy] = v.Fraction(0, 0, 800, 600);
    EXPECT_DOUBLE_EQ(fx, 0);
    // The fitted picture is 450 high and starts at y 75, so window row 0 lies at -75/450, above
    // the picture.
    EXPECT_LT(fy, 0);
    const auto [gx, gy] = v.Fraction(400, 300, 800, 600);
    EXPECT_DOUBLE_EQ(gx, 0.5);
    EXPECT_DOUBLE_EQ(gy, 0.5);
}

TEST(ViewportTest, ZoomIndexAndFitWidth) {
    EXPECT_EQ(view::ZoomIndex(1.5), 2u);
    // 1.25 gets index 0, just as zoom 0 does.
    EXPECT_EQ(view::ZoomIndex(1.25), 0u);
    EXPECT_EQ(view::ZoomIndex(3), 4u);
    EXPECT_EQ(view::ZoomIndex(0), 0u);

    // The width wanted is even: 1601 gives 1600, and a height of 541 allows 541 * 1920 / 1080 =
    // 961, so 960. A zero height or monitor size leaves the window's width to decide.
    struct Case {
        int viewW, viewH, nativeW, nativeH;
        bool lan;
        int want;
    } cases[] = {
        {1600, 900, 1920, 1080, false, 1600},
        {3000, 1700, 3840, 2160, false, 2108},
        {3000, 1700, 3840, 2160, true, 3000},
        {1601, 900, 0, 1080, false, 1600},
        {1601, 900, 1920, 0, true, 1600},
        {1601, 0, 1920, 1080, true, 1600},
        // The monitor's own width caps the request.
        {4000, 3000, 1280, 720, true, 1280},
        // A tall window: the height decides.
        {1920, 541, 1920, 1080, true, 960},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewW << "x" << c.viewH << " on " << c.nativeW << "x"
                                        << c.nativeH << " lan " << c.lan);
        EXPECT_EQ(view::FitWidthOn(c.viewW, c.viewH, c.nativeW, c.nativeH, c.lan), c.want);
    }
}

}  // namespace
