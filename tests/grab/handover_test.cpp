// The hand-over rules with made-up samples: accumulation, the limit, the
// whole-frame rules, newest-wins, reconfiguration and stopping.
#include "grab/handover.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using grab::Handover;
using grab::kFourccBGRA;
using grab::Sample;
using node::Rect;

constexpr int kW = 640, kH = 480;

// Only the slot and the picture format are filled in; no pixels are attached, so the tests tell
// samples apart by slot number alone.
Sample Made(int slot, int w = kW, int h = kH) {
    Sample s;
    s.slot = slot;
    s.w = w;
    s.h = h;
    s.fmt = kFourccBGRA;
    return s;
}

auto Now() {
    return std::chrono::steady_clock::now();
}

struct Take {
    int slot = -1;
    int count = 0;
    std::vector<Rect> rects;
};

// A take that must deliver at once.
Take MustTake(Handover& h, int w = kW, int h2 = kH, std::size_t cap = 256) {
    // A rectangle takes four integers, so cap is the number of rectangles that Take has room for.
    std::vector<std::int32_t> buf(4 * cap);
    auto t = h.Take(Now(), w, h2, kFourccBGRA, buf);
    EXPECT_TRUE(t.has_value()) << t.error();
    if (!t || !*t) {
        ADD_FAILURE() << "no frame";
        return {};
    }
    Take out{(*t)->sample.slot, (*t)->count, {}};
    // A whole frame has count -1, which skips this loop and leaves rects empty.
    for (int i = 0; i < (*t)->count; ++i) {
        out.rects.push_back(Rect{buf[4 * i], buf[4 * i + 1], buf[4 * i + 2], buf[4 * i + 3]});
    }
    // A taken slot stays held until Release, so it is given back here, after the numbers have been
    // copied out; otherwise later FreeSlot calls would keep avoiding it.
    h.Release();
    return out;
}

// Take has three outcomes: an error, success without a frame, and a frame. Only the second gives
// true here, so a stopped or wrongly sized stream does not pass as an idle one. The deadline is
// the present moment, so the call does not wait.
bool NothingWaits(Handover& h, int w = kW, int h2 = kH) {
    std::vector<std::int32_t> buf(1024);
    auto t = h.Take(Now(), w, h2, kFourccBGRA, buf);
    return t.has_value() && !t->has_value();
}

// One-pixel cells laid out in rows of 64, so that no two are equal and none is empty: index 63
// gives {63, 0, 64, 1} and index 64 starts the next row with {0, 1, 1, 2}. Even 257 of them fit
// well inside 640x480, so clipping never changes the count.
std::vector<Rect> Distinct(int n) {
    std::vector<Rect> out;
    for (int i = 0; i < n; ++i)
        out.push_back(Rect{i % 64, i / 64, i % 64 + 1, i / 64 + 1});
    return out;
}

// After the first (whole) take, so the accumulation rules apply.
Handover* Started(Handover& h) {
    // The empty list still yields a frame here because nothing has been delivered yet; once this
    // first take is over, an offer without rectangles is ignored.
    h.Offer(Made(0), {});
    EXPECT_EQ(MustTake(h).count, -1);
    return &h;
}

TEST(Handover, FirstTakeAfterStartIsWholeEvenWithRectangles) {
    Handover h(kW, kH, kFourccBGRA);
    std::vector<Rect> r = {{1, 1, 5, 5}};
    h.Offer(Made(0), r);
    EXPECT_EQ(MustTake(h).count, -1);
    h.Offer(Made(1), r);
    const Take t = MustTake(h);
    EXPECT_EQ(t.count, 1);
    EXPECT_EQ(t.rects, r);
}

TEST(Handover, RectanglesAccumulateUpToTheLimitThenTheFrameIsWhole) {
    struct Case {
        const char* name;
        std::vector<std::vector<Rect>> offers;
        int count;
    };
    // The expected count is that of distinct, non-empty rectangles over all offers, or -1 above
    // 256. {600, 400, 601, 401} lies outside the cells of Distinct and becomes the 257th, while
    // {0, 0, 1, 1} equals its first cell and adds nothing. In the last case {5, 5, 5, 9} has no
    // width and {700, 0, 800, 10} lies wholly right of column 640, which leaves one.
    const std::vector<Case> cases = {
        {"same rectangle twice", {{{3, 3, 9, 9}}, {{3, 3, 9, 9}}}, 1},
        {"union of two frames", {{{3, 3, 9, 9}}, {{10, 3, 19, 9}, {3, 3, 9, 9}}}, 2},
        {"256 in one frame", {Distinct(256)}, 256},
        {"257 in one frame", {Distinct(257)}, -1},
        {"256 then one more", {Distinct(256), {{600, 400, 601, 401}}}, -1},
        {"256 then a repeat", {Distinct(256), {{0, 0, 1, 1}}}, 256},
        {"empty ones do not count", {{{5, 5, 5, 9}, {1, 1, 2, 2}, {700, 0, 800, 10}}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handover h(kW, kH, kFourccBGRA);
        Started(h);
        int slot = 0;
        for (const auto& rects : c.offers)
            h.Offer(Made(slot++ % 3), rects);
        EXPECT_EQ(MustTake(h).count, c.count);
    }
}

TEST(Handover, RectanglesAreClippedToTheFrame) {
    Handover h(kW, kH, kFourccBGRA);
    Started(h);
    // Each rectangle crosses the frame's edge at one corner: -4 and -2 rise to 0, while 700 and
    // 500 come down to 640 and 480.
    std::vector<Rect> r = {{-4, -2, 10, 10}, {630, 470, 700, 500}};
    h.Offer(Made(1), r);
    const Take t = MustTake(h);
    EXPECT_EQ(t.rects, (std::vector<Rect>{{0, 0, 10, 10}, {630, 470, 640, 480}}));
}

TEST(Handover, NewestSampleWinsAndAFrameWithoutChangesIsIgnored) {
    Handover h(kW, kH, kFourccBGRA);
    Started(h);
    std::vector<Rect> a = {{0, 0, 8, 8}}, b = {{20, 20, 30, 30}};
    h.Offer(Made(1), a);
    h.Offer(Made(2), b);
    h.Offer(Made(0), {});  // nothing changed: neither replaces nor counts
    const Take t = MustTake(h);
    EXPECT_EQ(t.slot, 2);
    EXPECT_EQ(t.rects, (std::vector<Rect>{a[0], b[0]}));
    h.Offer(Made(1), {});
    EXPECT_TRUE(NothingWaits(h));
}

TEST(Handover, FewerPlacesThanRectanglesGiveAWholeFrame) {
    Handover h(kW, kH, kFourccBGRA);
    Started(h);
    // With room for four, the fifth rectangle turns the frame whole instead of being cut from the
    // list; the second round shows that exactly four still fit.
    h.Offer(Made(1), Distinct(5));
    EXPECT_EQ(MustTake(h, kW, kH, 4).count, -1);
    h.Offer(Made(1), Distinct(4));
    EXPECT_EQ(MustTake(h, kW, kH, 4).count, 4);
}

TEST(Handover, TimeOutZeroReturnsAtOnceAndAnOfferWakesAWaitingTake) {
    Handover h(kW, kH, kFourccBGRA);
    Started(h);
    EXPECT_TRUE(NothingWaits(h));

    std::thread producer([&] {
        std::this_thread::sleep_for(50ms);
        std::vector<Rect> r = {{1, 2, 3, 4}};
        h.Offer(Made(1), r);
    });
    std::vector<std::int32_t> buf(1024);
    auto t = h.Take(Now() + 10s, kW, kH, kFourccBGRA, buf);
    // Joined before the assertion, because a failed ASSERT returns from the test and destroying a
    // thread that is still joinable ends the process.
    producer.join();
    ASSERT_TRUE(t && *t);
    EXPECT_EQ((*t)->count, 1);
}

TEST(Handover, FreeSlotsAvoidTheWaitingAndTheHeldSample) {
    Handover h(kW, kH, kFourccBGRA);
    h.Offer(Made(0), {});
    EXPECT_EQ(h.FreeSlot(3), 1);
    std::vector<std::int32_t> buf(1024);
    ASSERT_TRUE(h.Take(Now(), kW, kH, kFourccBGRA, buf));  // slot 0 now held
    std::vector<Rect> r = {{0, 0, 1, 1}};
    h.Offer(Made(1), r);  // slot 1 waits
    EXPECT_EQ(h.FreeSlot(3), 2);
    // Slot 0 is held and slot 1 waits, so two slots leave none free and the answer is -1.
    EXPECT_EQ(h.FreeSlot(2), -1);
    h.Release();
    // Releasing frees slot 0 although the sample in slot 1 is still waiting.
    EXPECT_EQ(h.FreeSlot(3), 0);
}

TEST(Handover, ReconfigurationDropsTheWaitingFrameAndMakesTheNextWhole) {
    Handover h(kW, kH, kFourccBGRA);
    Started(h);
    std::vector<Rect> r = {{0, 0, 4, 4}};
    h.Offer(Made(1), r);
    h.Adopt(320, 240, kFourccBGRA);
    EXPECT_TRUE(NothingWaits(h, 320, 240));

    // A late picture of the old size is dropped quietly; the take goes on
    // waiting for the new one.
    h.Offer(Made(2), r);
    EXPECT_TRUE(NothingWaits(h, 320, 240));
    h.Offer(Made(0, 320, 240), r);
    const Take t = MustTake(h, 320, 240);
    EXPECT_EQ(t.slot, 0);
    EXPECT_EQ(t.count, -1);
}

TEST(Handover, AskingForAnotherSizeThanConfiguredFails) {
    Handover h(kW, kH, kFourccBGRA);
    h.Adopt(320, 240, kFourccBGRA);
    h.Offer(Made(0, 320, 240), {});
    std::vector<std::int32_t> buf(1024);
    // The waiting sample matches the configured size but not the requested one, which gives an
    // error and not an empty result. The text names the configured format first, then the one
    // asked for.
    auto t = h.Take(Now() + 1s, kW, kH, kFourccBGRA, buf);
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error(),
              "поток перенастроен на 320x240/BGRA, а кадр ждут 640x480/BGRA — смена настройки не "
              "завершилась");
    // The frame was dropped.
    EXPECT_TRUE(NothingWaits(h, 320, 240));
}

TEST(Handover, AStoppedCaptureDeliversWhatWaitsThenFails) {
    Handover h(kW, kH, kFourccBGRA);
    h.Offer(Made(0), {});
    // The prefix takes 48 bytes and each added pair of two-byte letters four more, so every letter
    // starts at an even offset. A cut at 255 would split the letter starting at 254, hence the 254
    // bytes expected below.
    std::string why = "поток захвата остановлен: ";
    while (why.size() < 300)
        why += "ёж";
    h.Stop(why);
    // The frame offered before Stop is still handed out; the error comes only after it.
    EXPECT_EQ(MustTake(h).count, -1);
    std::vector<std::int32_t> buf(1024);
    // Asked twice to show that the stop reason stays and is not used up by the first failing take.
    for (int i = 0; i < 2; ++i) {
        auto t = h.Take(Now() + 10s, kW, kH, kFourccBGRA, buf);
        ASSERT_FALSE(t);
        // Cut to 255 bytes without splitting a character.
        EXPECT_EQ(t.error().size(), 254u);
        EXPECT_EQ(t.error(), why.substr(0, 254));
    }
}

TEST(Handover, FourccText) {
    EXPECT_EQ(grab::FourccText(grab::kFourccBGRA), "BGRA");
    EXPECT_EQ(grab::FourccText(grab::kFourcc420v), "420v");
}

}  // namespace
