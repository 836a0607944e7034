// The H.264 side of a stream with a fake encoder and a fake clock: when an
// "auto" stream switches, how an open encoder's bit rate follows the stream,
// and what happens to frames the encoder cannot take.
#include "node/screen/videopath.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "node/fakeclock.h"
#include "node/logcapture.h"
#include "node/screen/encoderfakes.h"

namespace {

using namespace std::chrono_literals;
using node::PixelFormat;
using node::videoPath;
using screentest::EncoderLog;

constexpr int kW = 640, kH = 400;
// 640×400 at quality 60 and 50 frames a second, off the local network.
constexpr std::int64_t kRate50 = 1'097'142;

class VideoPathTest : public ::testing::Test {
  protected:
    // autoSwitch: an "auto" stream; withEncoder: one kept from set-up.
    void Make(bool autoSwitch, bool withEncoder, bool surfaceEncoder = false,
              bool surfaces = true) {
        std::unique_ptr<node::Encoder> enc;
        if (withEncoder) {
            enc = std::move(*screentest::FakeOpener(
                log, surfaceEncoder)(node::streamEncoderConfig(kW, kH, 50, kRate50)));
        }
        path =
            std::make_unique<videoPath>(videoPath::Settings{.remote = "1.2.3.4:5",
                                                            .w = kW,
                                                            .h = kH,
                                                            .fps = 50,
                                                            .lan = false,
                                                            .autoSwitch = autoSwitch},
                                        screentest::FakeOpener(log, surfaceEncoder), std::move(enc),
                                        kRate50, surfaces, load, cold, cong, refiner);
    }
    // n pictures, one every `every`, each changing area of the frame with
    // bytes.
    void Feed(int n, std::chrono::nanoseconds every, double area, std::int64_t bytes) {
        for (int i = 0; i < n; ++i) {
            clock.Advance(every);
            load.Observe(area, false, bytes);
        }
    }
    std::size_t Opened() {
        std::lock_guard lock(log->mu);
        return log->opened.size();
    }
    std::vector<int> Bitrates() {
        std::lock_guard lock(log->mu);
        return log->bitrates;
    }

    nodetest::FakeClock clock;
    node::ScreenLoad load{clock.Fn()};
    node::ColdStart cold{false, clock.Fn()};
    node::Congestion cong{60, clock.Fn()};
    node::Refiner refiner{kW, kH};
    std::shared_ptr<EncoderLog> log = std::make_shared<EncoderLog>();
    screentest::LayoutCapture capture;
    nodetest::LogCapture lines;
    std::unique_ptr<videoPath> path;
};

TEST(CapToCapacity, NineTenthsOfTheCapacityButNotBelowTheFloor) {
    struct Case {
        std::int64_t rate, capacity, want;
    };
    const Case cases[] = {
        {5'000'000, 1'000'000, 900'000},  // a larger rate is capped at nine tenths
        {5'000'000, 100'000, 200'000},    // not 90,000: the floor
        {900'001, 1'000'000, 900'000},
        {900'000, 1'000'000, 900'000},
        {150'000, 100'000, 200'000},  // over nine tenths of a small path: the floor
        {800'000, 1'000'000, 800'000},
        {5'000'000, 0, 5'000'000},  // no estimate: nothing to cap by
    };
    for (const Case& c : cases) {
        EXPECT_EQ(node::capToCapacity(c.rate, c.capacity), c.want)
            << c.rate << " on " << c.capacity;
    }
}

TEST(FormatFor, NV12OnlyForAnEncoderThatTakesSurfaces) {
    auto log = std::make_shared<EncoderLog>();
    screentest::FakeEncoder plain(log);
    screentest::FakeSurfaceEncoder surface(log);
    EXPECT_EQ(node::formatFor(nullptr, true), PixelFormat::BGRA);
    EXPECT_EQ(node::formatFor(&plain, true), PixelFormat::BGRA);
    EXPECT_EQ(node::formatFor(&surface, true), PixelFormat::NV12);
    EXPECT_EQ(node::formatFor(&surface, false), PixelFormat::BGRA);
}

// The encoder's rate moves only when the wanted one is more than a quarter
// away: measured at 38 pictures a second instead of 50, the rate would fall
// by 24 %; at 37, by 26 %.
TEST_F(VideoPathTest, BitRateMovesOnlyBeyondAQuarter) {
    struct Case {
        int measuredFPS;
        std::vector<int> calls;
    };
    const Case cases[] = {
        {50, {}},
        {38, {}},         // 833,828: 24 % below
        {37, {811'885}},  // 26 % below
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.measuredFPS);
        log = std::make_shared<EncoderLog>();
        load.DidSwitch();  // a fresh window
        Make(false, true);
        Feed(40, std::chrono::nanoseconds(1s) / c.measuredFPS, 0.5, 10'000);
        path->UpdateBitrate();
        EXPECT_EQ(Bitrates(), c.calls);
        EXPECT_EQ(path->BitrateForTests(), c.calls.empty() ? kRate50 : c.calls.back());
        // The target before any cap is the congestion controller's.
        EXPECT_EQ(cong.targetBitsForTests(),
                  node::H264BitrateFor(c.measuredFPS, kW * kH, 60, false));
    }
}

TEST_F(VideoPathTest, ARefusedRateIsNotTriedAgainUntilTheWantedRateMoves) {
    Make(false, true);
    {
        std::lock_guard lock(log->mu);
        log->failSetBitrate = base::Error("кодек против");
    }
    Feed(40, std::chrono::nanoseconds(1s) / 37, 0.5, 10'000);
    path->UpdateBitrate();
    EXPECT_EQ(Bitrates(), std::vector<int>{811'885});
    EXPECT_TRUE(
        lines.Has("Экран: не вышло переставить поток H.264 на 811 кбит/с (кодек против), "
                  "остаёмся на 1097"));
    // The same wish again: no new attempt, however many cycles.
    for (int i = 0; i < 5; ++i) {
        Feed(1, std::chrono::nanoseconds(1s) / 37, 0.5, 10'000);
        path->UpdateBitrate();
    }
    EXPECT_EQ(Bitrates().size(), 1u);
    EXPECT_EQ(path->BitrateForTests(), 811'885);
    // A wish more than a quarter away from the refused rate is tried.
    load.DidSwitch();
    Feed(40, std::chrono::nanoseconds(1s) / 25, 0.5, 10'000);
    path->UpdateBitrate();
    EXPECT_EQ(Bitrates(), (std::vector<int>{811'885, 548'571}));
}

TEST_F(VideoPathTest, AutoStreamSwitchesToH264UnderWideMotionAndBackWhenQuiet) {
    Make(true, false);
    EXPECT_FALSE(path->Open());
    // Less than 1.5 s of figures: nothing yet.
    Feed(10, 100ms, 0.5, 100'000);
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 0u);
    // 2 MB over 1.9 s, half the frame changing.
    Feed(10, 100ms, 0.5, 100'000);
    ASSERT_EQ(path->Decide(&capture), videoPath::Switch::ToH264);
    ASSERT_TRUE(path->Open());
    ASSERT_EQ(Opened(), 1u);
    const node::EncoderConfig c = log->opened[0];
    EXPECT_EQ(c.W, kW);
    EXPECT_EQ(c.H, kH);
    EXPECT_EQ(c.FPS, 50);  // as asked, not as measured
    EXPECT_EQ(c.KeyEvery, 10s);
    // For the 10 pictures a second measured.
    EXPECT_EQ(c.Bitrate, node::H264BitrateFor(10, kW * kH, 60, false));
    EXPECT_EQ(path->BitrateForTests(), c.Bitrate);
    EXPECT_EQ(capture.asked, std::vector<PixelFormat>{PixelFormat::BGRA});
    EXPECT_TRUE(lines.Has("Экран: картинка кусками стоит 1027 КБ/с — переходим на H.264"));

    // Quiet from now on: back to JPEG once 3 s have passed since the switch
    // and the screen has been quiet at every check for 3 s.
    int cycles = 0;
    auto sw = videoPath::Switch::None;
    while (sw == videoPath::Switch::None && cycles < 200) {
        Feed(1, 100ms, 0.01, 2'000);
        sw = path->Decide(&capture);
        ++cycles;
    }
    ASSERT_EQ(sw, videoPath::Switch::ToJPEG);
    // No decision in the 3 s after the switch; then the first quiet check at
    // 3.1 s, and 3 s of quiet checks.
    EXPECT_EQ(cycles, 61);
    EXPECT_FALSE(path->Open());
    EXPECT_EQ(log->closed, 1);
    EXPECT_EQ(capture.asked, (std::vector<PixelFormat>{PixelFormat::BGRA, PixelFormat::BGRA}));
    EXPECT_TRUE(lines.Has("Экран: успокоился (меняется 1.0% кадра) — возвращаемся на JPEG"));
}

// The motion stops at once: no picture from then on, each cycle a capture
// wait of 700 ms that ran out. The last H.264 picture may have gone out at a
// lowered rate, so the stream goes back to JPEG all the same.
TEST_F(VideoPathTest, AStillScreenLeavesH264) {
    Make(true, false);
    Feed(20, 100ms, 0.5, 100'000);
    ASSERT_EQ(path->Decide(&capture), videoPath::Switch::ToH264);
    for (int i = 0; i < 40; ++i) {
        Feed(1, 100ms, 0.5, 50'000);
        ASSERT_EQ(path->Decide(&capture), videoPath::Switch::None);
    }
    int cycles = 0;
    auto sw = videoPath::Switch::None;
    while (sw == videoPath::Switch::None && cycles < 100) {
        clock.Advance(700ms);
        sw = path->Decide(&capture);
        ++cycles;
    }
    ASSERT_EQ(sw, videoPath::Switch::ToJPEG);
    // The window empties at 2.1 s; 3 s of quiet checks from there.
    EXPECT_EQ(cycles, 8);
    EXPECT_FALSE(path->Open());
    EXPECT_TRUE(lines.Has("Экран: успокоился (меняется 0.0% кадра) — возвращаемся на JPEG"));
}

TEST_F(VideoPathTest, AFailedOpenHoldsTheNextAttemptForThreeSeconds) {
    Make(true, false);
    {
        std::lock_guard lock(log->mu);
        log->failOpen = base::Error("нет кодека");
    }
    Feed(20, 100ms, 0.5, 100'000);
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 1u);
    EXPECT_TRUE(lines.Has("Экран: H.264 не завёлся (нет кодека), остаёмся на JPEG"));
    EXPECT_TRUE(capture.asked.empty());
    // 2 s later the figures are back, but the hold is not over.
    Feed(20, 100ms, 0.5, 100'000);
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 1u);
    Feed(9, 100ms, 0.5, 100'000);  // 2.9 s
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 1u);
    Feed(2, 100ms, 0.5, 100'000);  // 3.1 s
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 2u);
}

TEST_F(VideoPathTest, NarrowExpensiveChangesStayJPEGWithANote) {
    Make(true, false);
    // 1 MB/s, but only 5 % of the frame.
    Feed(20, 100ms, 0.05, 100'000);
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
    EXPECT_EQ(Opened(), 0u);
    EXPECT_TRUE(lines.Has(
        "Экран: картинка стоит 1027 КБ/с, но меняется узко (5.0% кадра) — остаёмся на JPEG"));
}

TEST_F(VideoPathTest, StreamsThatAskedForACodecNeverSwitch) {
    for (bool withEncoder : {true, false}) {
        SCOPED_TRACE(withEncoder);
        Make(false, withEncoder);
        Feed(20, 100ms, 0.5, 100'000);
        EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
        Feed(60, 100ms, 0.0, 100);
        EXPECT_EQ(path->Decide(&capture), videoPath::Switch::None);
        EXPECT_EQ(path->Open(), withEncoder);
    }
    EXPECT_EQ(Opened(), 1u);  // the one set-up kept
}

TEST_F(VideoPathTest, ALayoutTheCaptureRefusesIsLoggedAndKept) {
    capture.fail = base::Error("раскладка занята");
    Make(true, false);
    Feed(20, 100ms, 0.5, 100'000);
    EXPECT_EQ(path->Decide(&capture), videoPath::Switch::ToH264);
    EXPECT_TRUE(lines.Has(
        "Экран: захват не перешёл на BGRA (раскладка занята) — остаёмся на прежней раскладке"));
    EXPECT_TRUE(path->Open());
}

// A frame left in a picture surface the encoder cannot take: nothing is
// encoded, copies from then on, and the capture is asked for BGRA.
TEST_F(VideoPathTest, SurfaceFailureTurnsToCopies) {
    static const std::uint8_t kSurface = 0;
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kW) * kH * 4);
    node::CaptureFrame nv12{.BGRA = {},
                            .Stride = 0,
                            .W = kW,
                            .H = kH,
                            .Dirty = std::nullopt,
                            .Format = PixelFormat::NV12,
                            .Surface = &kSurface};
    node::CaptureFrame noSurface = nv12;
    noSurface.Surface = nullptr;
    node::CaptureFrame copy{
        .BGRA = bgra, .Stride = kW * 4, .W = kW, .H = kH, .Dirty = std::nullopt};

    struct Case {
        bool surfaceEncoder;
        const node::CaptureFrame* frame;
        std::optional<std::string> fail;
        std::string why;  // in the log line; empty: encoded
    };
    const Case cases[] = {
        {true, &nv12, std::nullopt, ""},
        {true, &nv12, "сбой видеодвижка", "сбой видеодвижка"},
        {true, &noSurface, std::nullopt,
         "кадр остался в памяти видеокарты, а взять его оттуда нечем"},
        {false, &nv12, std::nullopt, "кадр остался в памяти видеокарты, а взять его оттуда нечем"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        log = std::make_shared<EncoderLog>();
        if (c.fail) log->failSurface = base::Error(*c.fail);
        capture.asked.clear();
        Make(false, true, c.surfaceEncoder);
        auto out = path->Encode(*c.frame, &capture);
        ASSERT_TRUE(out) << out.error().Message();
        if (c.why.empty()) {
            EXPECT_FALSE(out->SurfaceRefused);
            EXPECT_TRUE(out->Key);
            EXPECT_FALSE(out->Data.empty());
            EXPECT_TRUE(path->Surfaces());
            EXPECT_TRUE(capture.asked.empty());
            continue;
        }
        EXPECT_TRUE(out->SurfaceRefused);
        EXPECT_TRUE(out->Data.empty());
        EXPECT_FALSE(path->Surfaces());
        EXPECT_EQ(capture.asked, std::vector<PixelFormat>{PixelFormat::BGRA});
        EXPECT_TRUE(lines.Has("Экран: видеодвижок не взял кадр из памяти видеокарты (" + c.why +
                              ") — дальше через копию"));
        // Copies go on with the same encoder.
        auto next = path->Encode(copy, &capture);
        ASSERT_TRUE(next);
        EXPECT_FALSE(next->SurfaceRefused);
        EXPECT_FALSE(next->Data.empty());
        EXPECT_EQ(log->bgra, 1);
    }
}

TEST_F(VideoPathTest, AnEncodingErrorEndsTheStream) {
    Make(false, true);
    log->failEncode = base::Error("нет памяти");
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(kW) * kH * 4);
    auto out = path->Encode(
        {.BGRA = bgra, .Stride = kW * 4, .W = kW, .H = kH, .Dirty = std::nullopt}, &capture);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Message(), "сжатие H.264: нет памяти");
}

}  // namespace
