// Encoding the parts of a picture on the process-wide pool.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "dcjpeg/jpegtest.h"
#include "dcjpeg/pictures.h"
#include "node/screen/jpegparallel.h"
#include "node/screen/wholebands.h"

namespace {

using jpegtest::OwnedRGBA;
using node::Rect;
using Bufs = std::vector<std::vector<std::uint8_t>>;

// The reference result: the same picture encoded directly, without the pool. A failure is recorded
// with EXPECT because ASSERT returns without a value and cannot be used in a function that returns
// one.
std::vector<std::uint8_t> Direct(const dcjpeg::Picture& m, int q) {
    std::vector<std::uint8_t> out;
    dcjpeg::VectorSink s(out);
    EXPECT_TRUE(dcjpeg::Encode(s, m, dcjpeg::Options{q}));
    return out;
}

TEST(EncodeJPEG, IsEncodeAtTheGivenQuality) {
    // A width of 50 is no multiple of the 8-pixel JPEG block, so the comparison includes blocks
    // cut by the right edge.
    OwnedRGBA m = jpegtest::MixedRGBA(50, 40, 1);
    for (int q : {1, 42, 75, 100}) {
        std::vector<std::uint8_t> out;
        dcjpeg::VectorSink s(out);
        ASSERT_TRUE(node::EncodeJPEG(s, m.View(), q));
        EXPECT_EQ(out, Direct(m.View(), q));
    }
}

TEST(EncodeParts, NoPartsReturnsAtOnce) {
    OwnedRGBA m(16, 16);
    Bufs bufs;
    EXPECT_TRUE(node::EncodeParts(m.View(), {}, 75, bufs));
    EXPECT_TRUE(bufs.empty());
}

TEST(EncodeParts, FullHDBandsEqualTheirOwnEncodes) {
    OwnedRGBA m = jpegtest::MixedRGBA(1920, 1080, 2);
    // The eight bands keep the full width and divide only the height. Each is encoded as a
    // complete JPEG, so it decodes without its neighbours.
    const auto bands = node::WholeBands(1920, 1080, false, false, false);
    ASSERT_EQ(bands.size(), 8u);
    Bufs bufs;
    ASSERT_TRUE(node::EncodeParts(m.View(), bands, 70, bufs));
    ASSERT_EQ(bufs.size(), 8u);
    for (std::size_t i = 0; i < bands.size(); ++i) {
        SCOPED_TRACE(i);
        const Rect& r = bands[i];
        EXPECT_EQ(bufs[i], Direct(m.View().SubImage({r.Left, r.Top, r.Right, r.Bottom}), 70));
        auto d = jpegtest::Decode(bufs[i]);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->w, 1920);
        EXPECT_EQ(d->h, r.Bottom - r.Top);
    }
}

TEST(EncodeParts, PartsAreNormalisedAndCutToThePicture) {
    OwnedRGBA m = jpegtest::MixedRGBA(200, 100, 3);
    // Corners are put in order first and the cut follows: {150, 80, 20, 10} becomes {20, 10, 150,
    // 80}, and {180, -20, 260, 40} becomes {180, 0, 200, 40}. A part wholly outside is no error;
    // its buffer holds the encoding of an empty picture, so results stay at their part's index.
    const std::vector<Rect> parts = {
        {150, 80, 20, 10},     // corners swapped
        {180, -20, 260, 40},   // beyond the top and right edges
        {300, 300, 400, 400},  // outside: an empty picture
        {0, 0, 200, 100},
    };
    Bufs bufs;
    ASSERT_TRUE(node::EncodeParts(m.View(), parts, 80, bufs));
    EXPECT_EQ(bufs[0], Direct(m.View().SubImage({20, 10, 150, 80}), 80));
    EXPECT_EQ(bufs[1], Direct(m.View().SubImage({180, 0, 200, 40}), 80));
    EXPECT_EQ(bufs[2], Direct(dcjpeg::RGBA{}, 80));
    EXPECT_EQ(bufs[3], Direct(m.View(), 80));

    // The JPEG's top-left pixel is the part's top-left corner.
    OwnedRGBA flat(64, 64);
    // Red is high in the left half and blue in the lower half, so the two quadrants encoded below
    // differ in both channels and a wrong offset shows. Each is one flat colour; the tolerance of
    // 8 allows for JPEG loss.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            flat.Set(x, y, x < 32 ? 250 : 10, 10, y < 32 ? 10 : 250);
    ASSERT_TRUE(node::EncodeParts(flat.View(), std::vector<Rect>{{32, 32, 64, 64}, {0, 0, 32, 32}},
                                  90, bufs));
    auto a = jpegtest::Decode(bufs[0]);
    auto b = jpegtest::Decode(bufs[1]);
    ASSERT_TRUE(a && b);
    EXPECT_NEAR(a->At(0, 0)[0], 10, 8);
    EXPECT_NEAR(a->At(0, 0)[2], 250, 8);
    EXPECT_NEAR(b->At(0, 0)[0], 250, 8);
    EXPECT_NEAR(b->At(0, 0)[2], 10, 8);
}

TEST(EncodeParts, BuffersGrowAndAreReused) {
    OwnedRGBA m = jpegtest::MixedRGBA(320, 240, 4);
    Bufs bufs(2);
    // Stale bytes in a buffer must be replaced, not added to, while the vector itself grows from
    // two buffers to four.
    bufs[1] = {1, 2, 3};
    const std::vector<Rect> four = {
        {0, 0, 160, 120}, {160, 0, 320, 120}, {0, 120, 160, 240}, {160, 120, 320, 240}};
    ASSERT_TRUE(node::EncodeParts(m.View(), four, 75, bufs));
    ASSERT_EQ(bufs.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_FALSE(bufs[i].empty());

    // Fewer parts: the extra buffers keep what they hold.
    const auto third = bufs[2], fourth = bufs[3];
    // Encoding the same part again needs the same number of bytes, so the existing capacity is
    // enough and the address must not change.
    const auto* data0 = bufs[0].data();
    ASSERT_TRUE(node::EncodeParts(m.View(), std::vector<Rect>{four[0], four[1]}, 75, bufs));
    EXPECT_EQ(bufs.size(), 4u);
    EXPECT_EQ(bufs[2], third);
    EXPECT_EQ(bufs[3], fourth);
    // Same picture and part: reset, not reallocated.
    EXPECT_EQ(bufs[0].data(), data0);
    EXPECT_EQ(bufs[0], Direct(m.View().SubImage({0, 0, 160, 120}), 75));
}

TEST(EncodeParts, AllPartsAreTriedAndTheFirstErrorIsReturned) {
    // A picture wider than the writer accepts: parts of it that are too wide fail.
    const int w = 70000, h = 16;
    std::vector<std::uint8_t> pix(std::size_t(w) * h * 4, 128);
    dcjpeg::RGBA img{pix.data(), std::ptrdiff_t(w) * 4, {0, 0, w, h}};
    const std::vector<Rect> parts = {{0, 0, 100, 16}, {0, 0, 70000, 16}, {100, 0, 300, 16}};
    Bufs bufs;
    auto st = node::EncodeParts(img, parts, 75, bufs);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Message(), "jpeg: image is too large to encode");
    // The part after the failing one is still encoded, and the failed part's buffer is left empty.
    EXPECT_FALSE(bufs[0].empty());
    EXPECT_TRUE(bufs[1].empty());
    EXPECT_FALSE(bufs[2].empty());
}

TEST(EncodeParts, ManySimultaneousCallersAllComplete) {
    // 24 callers with 8 parts each offer far more than the queue of 16 holds.
    OwnedRGBA m = jpegtest::MixedRGBA(640, 480, 5);
    const auto bands = node::SplitForCores(std::vector<Rect>{{0, 0, 640, 480}}, 8);
    ASSERT_EQ(bands.size(), 8u);
    Bufs want;
    // Computed before any thread starts, as the result of a call that has no competition for the
    // pool.
    ASSERT_TRUE(node::EncodeParts(m.View(), bands, 60, want));

    // Sized once before the threads start, because each thread holds a reference to the vector and
    // writes only its own element. The picture and the bands are shared but only read.
    std::vector<Bufs> got(24);
    std::vector<std::thread> ts;
    std::atomic<int> failures{0};
    for (std::size_t i = 0; i < got.size(); ++i)
        ts.emplace_back([&, i] {
            // Repeated rounds use the same buffers, so reuse is exercised under contention too.
            for (int k = 0; k < 4; ++k)
                if (!node::EncodeParts(m.View(), bands, 60, got[i])) ++failures;
        });
    // The results may be read only after every join; until then the threads are still writing to
    // them.
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    for (const auto& g : got)
        EXPECT_EQ(g, want);
}

}  // namespace
