// The video layer on H.264 clips made here with libx264: when it shows, what
// it drops, how it catches up when frames wait, and how it recovers from new
// parameter sets, decoder errors, a present on the surface and a queue that
// overflows.
#include "view/videolayer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "vcodec/annexb.h"
#include "vcodec/encoder.h"

namespace {

struct Colour {
    int r = 0, g = 0, b = 0;
};

// The colour of a picture's pixel; black for no picture.
Colour pixelColour(const std::shared_ptr<const view::VideoPicture>& pic, int x, int y) {
    if (!pic || x >= pic->W || y >= pic->H) return {};
    const std::uint8_t* p = pic->Pix.get() + 4 * (static_cast<std::size_t>(y) * pic->W + x);
    return {p[2], p[1], p[0]};
}

struct Size {
    int w = 0, h = 0;
    bool operator==(const Size&) const = default;
};

Size sizeOf(const std::shared_ptr<const view::VideoPicture>& pic) {
    return pic ? Size{pic->W, pic->H} : Size{};
}

// An access unit as the stream client hands it on.
struct Unit {
    vcodec::Bytes sps, pps, avcc;
    bool key = false;
};

// Frames of w×h in one flat colour each; keys lists the frames forced to be
// key frames (the first always is).
std::vector<Unit> clip(int w, int h, const std::vector<Colour>& colours,
                       const std::set<int>& keys = {}) {
    auto enc = vcodec::NewEncoder({w, h, 30, 1'000'000, {}});
    EXPECT_TRUE(enc) << (enc ? "" : enc.error().Message());
    std::vector<Unit> out;
    if (!enc) return out;
    std::vector<std::uint8_t> pix(static_cast<std::size_t>(w) * h * 4);
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const Colour& c = colours[i];
        for (std::size_t p = 0; p < pix.size(); p += 4) {
            pix[p] = static_cast<std::uint8_t>(c.b);
            pix[p + 1] = static_cast<std::uint8_t>(c.g);
            pix[p + 2] = static_cast<std::uint8_t>(c.r);
            pix[p + 3] = 255;
        }
        if (keys.contains(static_cast<int>(i))) (*enc)->ForceKeyForTests();
        auto f = (*enc)->EncodeBGRA(pix, w * 4);
        EXPECT_TRUE(f);
        if (!f || f->Data.empty()) continue;
        Unit u;
        const auto sets = vcodec::ParameterSets(f->Data);
        u.sps.assign(sets.SPS.begin(), sets.SPS.end());
        u.pps.assign(sets.PPS.begin(), sets.PPS.end());
        EXPECT_TRUE(vcodec::AVCCFrame(u.avcc, f->Data));
        u.key = f->Key;
        out.push_back(std::move(u));
    }
    (*enc)->Close();
    return out;
}

void send(view::VideoLayer& v, const Unit& u) {
    v.frame(u.sps, u.pps, u.avcc, u.key);
}

// A delta frame sent without the sets, as the stream carries them.
void sendBare(view::VideoLayer& v, const Unit& u) {
    v.frame({}, {}, u.avcc, u.key);
}

std::string name(Colour c) {
    char s[8];
    std::snprintf(s, sizeof s, "#%02x%02x%02x", c.r & 0xff, c.g & 0xff, c.b & 0xff);
    return s;
}

::testing::AssertionResult near(Colour got, Colour want) {
    const int d =
        std::max({std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
    if (d <= 16) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << name(got) << ", want " << name(want);
}

const Colour kRed{200, 30, 30}, kGreen{30, 200, 30}, kBlue{30, 30, 200}, kGrey{128, 128, 128};

TEST(VideoLayer, StartsAtTheFirstKeyFrameWithSets) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue});
    ASSERT_EQ(c.size(), 3u);
    ASSERT_TRUE(c[0].key);
    ASSERT_FALSE(c[1].key);
    ASSERT_FALSE(c[0].sps.empty());
    ASSERT_FALSE(c[0].pps.empty());

    int shown = 0;
    view::VideoLayer v([&] { ++shown; });
    // Idle: no sets yet.
    sendBare(v, c[1]);
    // An empty unit is ignored altogether.
    v.frame(c[0].sps, c[0].pps, {}, true);
    v.drainForTests();
    EXPECT_FALSE(v.visibleForTests());
    EXPECT_EQ(v.statsForTests().Dropped, 1u);
    // A delta frame bringing the sets still waits for a key frame.
    send(v, Unit{c[0].sps, c[0].pps, c[1].avcc, false});
    v.drainForTests();
    EXPECT_FALSE(v.visibleForTests());
    EXPECT_EQ(v.statsForTests().Dropped, 2u);

    send(v, c[0]);
    sendBare(v, c[1]);
    sendBare(v, c[2]);
    v.drainForTests();
    EXPECT_TRUE(v.visibleForTests());
    // All three decoded; those that found a newer frame waiting were not
    // shown, the last always is.
    const auto s = v.statsForTests();
    EXPECT_EQ(s.Shown + s.Skipped, 3u);
    EXPECT_GE(s.Shown, 1u);
    EXPECT_EQ(shown, static_cast<int>(s.Shown));
    const auto img = v.snapshotForTests();
    ASSERT_EQ(sizeOf(img), (Size{64, 48}));
    EXPECT_TRUE(near(pixelColour(img, 32, 24), kBlue));
}

TEST(VideoLayer, SameSetsKeepTheDecoderNewSetsFlush) {
    const auto a = clip(64, 48, {kRed, kGreen, kGrey}, {2});
    const auto b = clip(96, 64, {kBlue, kGreen, kRed}, {2});
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 3u);
    ASSERT_NE(a[0].sps, b[0].sps);

    view::VideoLayer v({});
    const auto decoded = [&v] { return v.statsForTests().Shown + v.statsForTests().Skipped; };
    send(v, a[0]);
    v.drainForTests();
    const auto flushes = v.statsForTests().Flushes;
    // The same sets again: no flush, delta frames go on. (One at a time: a
    // key frame would drop a frame still waiting before it.)
    send(v, Unit{a[0].sps, a[0].pps, a[1].avcc, false});
    v.drainForTests();
    send(v, a[2]);
    v.drainForTests();
    EXPECT_EQ(v.statsForTests().Flushes, flushes);
    EXPECT_EQ(decoded(), 3u);

    // Another size: flushed, and the delta frames after it are dropped until
    // the next key frame.
    send(v, Unit{b[0].sps, b[0].pps, b[1].avcc, false});
    sendBare(v, b[1]);
    v.drainForTests();
    EXPECT_EQ(v.statsForTests().Flushes, flushes + 1);
    EXPECT_EQ(decoded(), 3u);
    EXPECT_EQ(sizeOf(v.snapshotForTests()), (Size{64, 48}));  // the last picture stays
    send(v, b[2]);
    v.drainForTests();
    EXPECT_EQ(decoded(), 4u);
    EXPECT_EQ(sizeOf(v.snapshotForTests()), (Size{96, 64}));
    EXPECT_TRUE(near(pixelColour(v.snapshotForTests(), 48, 32), kRed));
}

TEST(VideoLayer, DecoderErrorWaitsForTheNextKeyFrame) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue, kGrey}, {3});
    ASSERT_EQ(c.size(), 4u);
    view::VideoLayer v({});
    send(v, c[0]);
    // A key frame whose slice is garbage.
    vcodec::Bytes junk = {0, 0, 0, 6, 0x65, 0xff, 0x00, 0x13, 0x37, 0x42};
    v.frame(c[0].sps, c[0].pps, junk, true);
    v.drainForTests();
    const auto afterJunk = v.statsForTests();
    EXPECT_GE(afterJunk.Errors, 1u);
    sendBare(v, c[1]);
    sendBare(v, c[2]);
    v.drainForTests();
    EXPECT_EQ(v.statsForTests().Dropped, afterJunk.Dropped + 2);
    send(v, c[3]);
    v.drainForTests();
    EXPECT_EQ(v.statsForTests().Shown, afterJunk.Shown + 1);
    EXPECT_TRUE(near(pixelColour(v.snapshotForTests(), 10, 10), kGrey));
}

TEST(VideoLayer, PresentHidesStopLeavesShowing) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue}, {2});
    view::VideoLayer v({});
    v.stop();
    EXPECT_FALSE(v.stopRequestedForTests());  // nothing shows: nothing to stop
    send(v, c[0]);
    v.drainForTests();
    ASSERT_TRUE(v.visibleForTests());
    v.stop();
    EXPECT_TRUE(v.visibleForTests());
    EXPECT_TRUE(v.stopRequestedForTests());

    // A picture presented on the surface hides the layer and clears the stop.
    v.hide();
    EXPECT_FALSE(v.visibleForTests());
    EXPECT_FALSE(v.stopRequestedForTests());
    EXPECT_FALSE(v.snapshotForTests());
    sendBare(v, c[1]);
    v.drainForTests();
    EXPECT_FALSE(v.visibleForTests());
    send(v, c[2]);
    v.drainForTests();
    EXPECT_TRUE(v.visibleForTests());

    // A new window forgets the sets: a bare key frame is not enough.
    v.reset();
    EXPECT_FALSE(v.visibleForTests());
    sendBare(v, c[2]);
    v.drainForTests();
    EXPECT_FALSE(v.visibleForTests());
    send(v, c[2]);
    v.drainForTests();
    EXPECT_TRUE(v.visibleForTests());
}

// A layer whose picture callback can be held, as a slow first decode holds
// the decoding thread while frames keep coming.
class HeldLayer {
  public:
    HeldLayer()
        : layer([this] {
              std::unique_lock lock(mu_);
              if (!hold_) return;
              entered_ = true;
              cv_.notify_all();
              cv_.wait(lock, [&] { return !hold_; });
          }) {}
    // Sends u and returns once its picture holds the decoding thread.
    void sendAndHold(const Unit& u) {
        {
            std::lock_guard lock(mu_);
            hold_ = true;
            entered_ = false;
        }
        send(layer, u);
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return entered_; });
    }
    void release() {
        {
            std::lock_guard lock(mu_);
            hold_ = false;
        }
        cv_.notify_all();
        layer.drainForTests();
    }

    view::VideoLayer layer;

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_ = false, entered_ = false;
};

TEST(VideoLayer, BehindTheStreamShowsTheNewestPicture) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue, kGrey, kRed, kGreen, kBlue}, {4});
    ASSERT_EQ(c.size(), 7u);
    HeldLayer h;
    h.sendAndHold(c[0]);
    // Frames that waited are all decoded, since each refers to the one
    // before, and only the newest is shown.
    sendBare(h.layer, c[1]);
    sendBare(h.layer, c[2]);
    h.release();
    auto s = h.layer.statsForTests();
    EXPECT_EQ(s.Shown, 2u);
    EXPECT_EQ(s.Skipped, 1u);
    EXPECT_EQ(s.Dropped, 0u);
    EXPECT_TRUE(near(pixelColour(h.layer.snapshotForTests(), 32, 24), kBlue));

    // A key frame makes the frames waiting before it needless: they go
    // undecoded (here two that would not even fit the stream).
    h.sendAndHold(c[3]);
    sendBare(h.layer, c[1]);
    sendBare(h.layer, c[2]);
    send(h.layer, c[4]);
    h.release();
    s = h.layer.statsForTests();
    EXPECT_EQ(s.Shown, 4u);
    EXPECT_EQ(s.Dropped, 2u);
    EXPECT_EQ(s.Skipped, 1u);
    EXPECT_TRUE(near(pixelColour(h.layer.snapshotForTests(), 32, 24), kRed));
    // And the frames after it decode on it.
    sendBare(h.layer, c[5]);
    sendBare(h.layer, c[6]);
    h.layer.drainForTests();
    EXPECT_TRUE(near(pixelColour(h.layer.snapshotForTests(), 32, 24), kBlue));
}

TEST(VideoLayer, OverflowFlushesToTheNextKeyFrame) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue, kGrey}, {3});
    ASSERT_EQ(c.size(), 4u);
    // The first picture's callback holds the decoding thread until the queue
    // has overflowed.
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, go = false;
    view::VideoLayer v([&] {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return go; });
    });
    send(v, c[0]);
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return entered; });
    }
    for (std::size_t i = 0; i <= view::VideoLayer::kQueueLimit; ++i)
        sendBare(v, c[1 + i % 2]);
    sendBare(v, c[2]);
    {
        std::lock_guard lock(mu);
        go = true;
    }
    cv.notify_all();
    v.drainForTests();
    const auto s = v.statsForTests();
    EXPECT_EQ(s.Shown, 1u);
    EXPECT_EQ(s.Dropped, view::VideoLayer::kQueueLimit + 2);
    send(v, c[3]);
    v.drainForTests();
    EXPECT_EQ(v.statsForTests().Shown, 2u);
}

// Whatever bytes arrive as access units, the layer neither crashes nor
// wedges: the next good key frame shows.
TEST(VideoLayer, SurvivesDamagedUnits) {
    const auto c = clip(64, 48, {kRed, kGreen, kBlue}, {2});
    ASSERT_EQ(c.size(), 3u);
    std::mt19937 rng(20261214);
    view::VideoLayer v({});
    for (int round = 0; round < 200; ++round) {
        const Unit& base = c[static_cast<std::size_t>(round) % c.size()];
        Unit u = base;
        switch (round % 4) {
            case 0:  // flipped bytes
                for (int k = 0; k < 4; ++k)
                    u.avcc[rng() % u.avcc.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
                break;
            case 1:  // cut short
                u.avcc.resize(1 + rng() % u.avcc.size());
                break;
            case 2:  // lengths that lie
                u.avcc[0] = static_cast<std::uint8_t>(rng());
                break;
            default:  // damaged parameter sets
                if (!u.sps.empty()) u.sps[rng() % u.sps.size()] ^= 0x5a;
                break;
        }
        send(v, u);
    }
    v.drainForTests();
    send(v, c[2]);
    v.drainForTests();
    EXPECT_TRUE(v.visibleForTests());
    EXPECT_TRUE(near(pixelColour(v.snapshotForTests(), 32, 24), kBlue));
}

}  // namespace
