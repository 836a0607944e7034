// The picture surface: sizes and generations, the write protocol, coalesced
// presents, the colour tag, and what a paint shows.
#include "app/ui/surface.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <cstring>
#include <thread>

namespace {

TEST(PictureSurface, SizesAndGenerations) {
    ui::Surface s(ui::ColourTag::SRGB);
    const auto a = s.buffer(100, 50);
    ASSERT_TRUE(a.pix);
    EXPECT_EQ(a.stride, ui::surfaceStride(100));
    EXPECT_EQ(a.stride % 64, 0);
    EXPECT_GE(a.stride, 400);
    EXPECT_GE(a.pix.size, static_cast<std::size_t>(a.stride) * 50);
    for (std::uint8_t b : a.pix.span())
        ASSERT_EQ(b, 0);

    const auto same = s.buffer(100, 50);
    EXPECT_EQ(same.pix.data.get(), a.pix.data.get());
    EXPECT_EQ(same.stride, a.stride);
    EXPECT_EQ(same.gen, a.gen);

    const auto other = s.buffer(101, 50);
    ASSERT_TRUE(other.pix);
    EXPECT_GT(other.gen, a.gen);
    EXPECT_EQ(other.stride, 448);
    EXPECT_FALSE(s.begin(a.gen));
    ASSERT_TRUE(s.begin(other.gen));
    s.end();

    // A size that is not positive gives nothing and keeps the surface.
    for (auto [w, h] : {std::pair{0, 10}, {10, 0}, {-5, 10}}) {
        EXPECT_FALSE(s.buffer(w, h).pix);
        EXPECT_EQ(s.generationForTests(), other.gen);
    }
    ASSERT_TRUE(s.begin(other.gen));
    s.end();

    // Dropping it (a new window) fails every write begun for it.
    s.drop();
    EXPECT_FALSE(s.begin(other.gen));
    EXPECT_FALSE(s.begin(s.generationForTests()));
    EXPECT_TRUE(s.size().isEmpty());
}

TEST(PictureSurface, BeginHoldsTheLockUntilEnd) {
    ui::Surface s(ui::ColourTag::SRGB);
    const auto b = s.buffer(8, 8);
    ASSERT_TRUE(s.begin(b.gen));
    // A resize from another thread waits for end.
    std::atomic<bool> resized{false};
    std::thread t([&] {
        s.buffer(16, 16);
        resized = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(resized.load());
    s.end();
    t.join();
    EXPECT_TRUE(resized.load());
    EXPECT_FALSE(s.begin(b.gen));
}

TEST(PictureSurface, PresentsAreCoalesced) {
    ui::Surface s(ui::ColourTag::SRGB);
    s.buffer(40, 30);
    EXPECT_TRUE(s.requestPresent({1, 1, 2, 2}));
    EXPECT_FALSE(s.requestPresent({1, 1, 2, 2}));
    EXPECT_FALSE(s.requestPresent({1, 1, 2, 2}));
    // Never shown before: the first present shows the whole surface.
    auto shown = s.takePresent();
    EXPECT_EQ(shown.part, QRect(0, 0, 40, 30));
    EXPECT_EQ(shown.size, QSize(40, 30));

    // From then on the parts requested while one present waits join it.
    EXPECT_TRUE(s.requestPresent({2, 3, 4, 5}));
    EXPECT_FALSE(s.requestPresent({10, 20, 5, 5}));
    shown = s.takePresent();
    EXPECT_EQ(shown.part, QRect(QPoint(2, 3), QPoint(14, 24)));
    EXPECT_TRUE(s.requestPresent({}));
    EXPECT_TRUE(s.takePresent().part.isEmpty());

    // A new size is a new surface: whole again.
    s.buffer(20, 10);
    EXPECT_TRUE(s.requestPresent({5, 5, 1, 1}));
    shown = s.takePresent();
    EXPECT_EQ(shown.part, QRect(0, 0, 20, 10));
    EXPECT_EQ(shown.size, QSize(20, 10));
}

TEST(PictureSurface, PaintShowsPresentedPixelsOnly) {
    ui::Surface s(ui::ColourTag::SRGB);
    const auto b = s.buffer(4, 2);
    QImage out(8, 4, QImage::Format_RGB32);
    out.fill(Qt::white);
    {
        QPainter p(&out);
        EXPECT_FALSE(s.paint(p, QRectF(0, 0, 8, 4)));  // nothing presented yet
    }
    EXPECT_EQ(out.pixelColor(3, 3), QColor(Qt::white));

    ASSERT_TRUE(s.begin(b.gen));
    auto px = b.pix.span();
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            std::uint8_t* p = px.data() + y * b.stride + x * 4;
            // Blue, green, red, alpha: left half blue, right half red.
            const bool left = x < 2;
            p[0] = left ? 255 : 0;
            p[1] = 0;
            p[2] = left ? 0 : 255;
            p[3] = 255;
        }
    }
    s.requestPresent({0, 0, 4, 2});
    s.end();
    {
        QPainter p(&out);
        EXPECT_TRUE(s.paint(p, QRectF(0, 0, 8, 4)));
    }
    EXPECT_EQ(out.pixelColor(1, 1), QColor(0, 0, 255));
    EXPECT_EQ(out.pixelColor(6, 2), QColor(255, 0, 0));

    // A new size shows nothing until presented again.
    s.buffer(5, 2);
    QPainter p(&out);
    EXPECT_FALSE(s.paint(p, QRectF(0, 0, 8, 4)));
}

TEST(PictureSurface, ColourTag) {
    const struct {
        const char* value;
        ui::ColourTag want;
    } cases[] = {
        {"709", ui::ColourTag::BT709},  {"off", ui::ColourTag::Off},
        {"sRGB", ui::ColourTag::SRGB},  {"", ui::ColourTag::SRGB},
        {nullptr, ui::ColourTag::SRGB}, {"OFF", ui::ColourTag::SRGB},
        {"7090", ui::ColourTag::SRGB},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        EXPECT_EQ(ui::colourTagFrom(c.value), c.want);
    }

    const QColorSpace srgb(QColorSpace::SRgb);
    for (auto [tag, valid, isSrgb] : {std::tuple{ui::ColourTag::SRGB, true, true},
                                      {ui::ColourTag::BT709, true, false},
                                      {ui::ColourTag::Off, false, false}}) {
        ui::Surface s(tag);
        s.buffer(2, 2);
        const QColorSpace cs = s.snapshotForTests().colorSpace();
        EXPECT_EQ(cs.isValid(), valid);
        EXPECT_EQ(cs == srgb, isSrgb);
    }
    // BT.709 shares the sRGB primaries and differs in its curve: its mid grey
    // is lighter than sRGB's (0.26 of full light against 0.21).
    const QColorTransform to =
        ui::colourSpaceOf(ui::ColourTag::BT709).transformationToColorSpace(srgb);
    const QColor grey = to.map(QColor(128, 128, 128));
    EXPECT_GT(grey.red(), 132);
    EXPECT_EQ(grey.red(), grey.blue());
}

}  // namespace
