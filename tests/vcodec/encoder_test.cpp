/*
 * Runs the H.264 encoder on generated pictures and checks the arithmetic around it: config
 * defaults, key-frame interval and presentation times. The table tests call those helpers
 * directly; the others open an encoder, feed it pictures in sequence and judge the access units by
 * key flag, unit types, size or exact bytes. An encoder carries state from one picture to the
 * next, so the order of calls inside a test matters: whether a picture becomes a key frame depends
 * on the pictures and the time before it, and after Close further encodes are refused.
 */
#include "vcodec/encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vcodec/annexb.h"
#include "vcodec/nv12.h"
#include "vcodec/pictures.h"

namespace {

using namespace std::chrono_literals;
using vcodectest::Bytes;
using vcodectest::NoisyGradient;

// Returns null when the encoder cannot be built. ADD_FAILURE records the error but does not stop
// the test, so callers must check for null before using the result.
std::unique_ptr<vcodec::X264Encoder> open(node::EncoderConfig c) {
    auto e = vcodec::NewEncoder(c);
    if (!e) ADD_FAILURE() << e.error().Message();
    return e ? std::move(*e) : nullptr;
}

// The types of the units of an access unit, in order.
std::vector<int> types(vcodec::View au) {
    std::vector<int> t;
    vcodec::eachNAL(au, [&](vcodec::View nal) {
        t.push_back(vcodec::NALType(nal));
        return true;
    });
    return t;
}

// True when every unit of au sits behind a 4-byte start code and nothing else
// is in between: rebuilding au from its units gives it back.
bool fourByteStartCodes(vcodec::View au) {
    // AppendNAL writes four-byte start codes, so a three-byte one or stray zeros between units
    // make the copy differ. An empty au compares equal, which is why the caller checks for data
    // first.
    Bytes again;
    vcodec::eachNAL(au, [&](vcodec::View nal) {
        vcodec::AppendNAL(again, nal);
        return true;
    });
    return Bytes(au.begin(), au.end()) == again;
}

TEST(EncoderConfig, Defaults) {
    struct Case {
        node::EncoderConfig in;
        std::string err;  // empty: accepted
        int fps, bitrate, keyFrames;
        std::chrono::nanoseconds keyEvery;
    };
    // Zero and negative rates or intervals both take the defaults: 30 fps, 4,000,000 bits per
    // second, 2 s. The key interval in frames is the duration times the rate: 2 s at 30 fps gives
    // 60, 10 s at 15 fps gives 150, and 100 ms at 5 fps gives 0.5, raised to 1. The sizes 0 and -2
    // are even, so they need a check apart from the one for odd sides.
    const Case cases[] = {
        {{1280, 720, 0, 0, 0ns}, "", 30, 4'000'000, 60, 2s},
        {{1280, 720, -5, -1, -1s}, "", 30, 4'000'000, 60, 2s},
        {{640, 480, 15, 900'000, 10s}, "", 15, 900'000, 150, 10s},
        {{2, 2, 5, 1, 100ms}, "", 5, 1, 1, 100ms},  // half a frame: at least 1
        {{1281, 720, 0, 0, 0ns},
         "размер кадра 1281x720 нечётный, а цветность идёт квадратами 2x2",
         0,
         0,
         0,
         0ns},
        {{1280, 719, 0, 0, 0ns},
         "размер кадра 1280x719 нечётный, а цветность идёт квадратами 2x2",
         0,
         0,
         0,
         0ns},
        {{0, 720, 0, 0, 0ns}, "размер кадра 0x720 не бывает", 0, 0, 0, 0ns},
        {{640, -2, 0, 0, 0ns}, "размер кадра 640x-2 не бывает", 0, 0, 0, 0ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.W << "x" << c.in.H);
        auto got = vcodec::withDefaults(c.in);
        if (!c.err.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Message(), c.err);
            // NewEncoder returns the same refusal unchanged.
            auto e = vcodec::NewEncoder(c.in);
            ASSERT_FALSE(e);
            EXPECT_EQ(e.error().Message(), c.err);
            continue;
        }
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(got->W, c.in.W);
        EXPECT_EQ(got->H, c.in.H);
        EXPECT_EQ(got->FPS, c.fps);
        EXPECT_EQ(got->Bitrate, c.bitrate);
        EXPECT_EQ(got->KeyEvery, c.keyEvery);
        EXPECT_EQ(vcodec::keyFrames(*got), c.keyFrames);
    }
}

TEST(EncoderConfig, PresentationTimesOnlyMoveForward) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        std::int64_t last, want;
    };
    // The result is the larger of the elapsed time in 90 kHz ticks and last + 1. For 2 s the clock
    // gives 180,000, which is behind 500,000, so the answer is 500,001. A last of -1 stands for no
    // picture yet and lets the first one be 0.
    const Case cases[] = {
        {0ns, -1, 0},            // the first picture
        {0ns, 0, 1},             // a second one in the same nanosecond
        {1s, 5, 90'000},         // the clock, in 90 kHz ticks
        {10us, 0, 1},            // less than a tick after the first
        {1s, 90'000, 90'001},    // the same tick again
        {2s, 500'000, 500'001},  // never backwards
        {1500ms, -1, 135'000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vcodec::nextPTS(c.elapsed, c.last), c.want)
            << c.elapsed.count() << "ns after, last " << c.last;
    }
}

TEST(Encoder, RefusesShortPicturesAndWorksUntilClosed) {
    auto e = open({64, 32, 0, 0, 0ns});
    ASSERT_NE(e, nullptr);
    const Bytes bgra = NoisyGradient(64, 32, 0);
    const Bytes nv12(vcodec::NV12Size(64, 32));

    struct Case {
        const char* name;
        // The calls are stored and run inside the loop, so a failure is reported under its case
        // name.
        std::function<base::Result<node::EncodedFrame>()> call;
        std::string err;
    };
    // For 64x32, NV12 takes 64 * 32 * 3 / 2 = 3072 bytes and tightly packed BGRA 256 * 32 = 8192.
    // A stride of 252 cannot hold a row of 256 bytes. A stride of 264 is wide enough, but 32 such
    // rows need more than the 8192 bytes given, even if the last row goes without its padding.
    const Case refused[] = {
        {"NV12 one byte short",
         [&] {
             return e->EncodeNV12ForTests({nv12.data(), nv12.size() - 1});
         },
         "кадр NV12 в 3071 байт вместо 3072"},
        {"BGRA stride one pixel short", [&] { return e->EncodeBGRA(bgra, 4 * 64 - 4); },
         "кадр BGRA в 8192 байт при шаге 252 мал для 64x32"},
        {"BGRA one byte short",
         [&] {
             return e->EncodeBGRA({bgra.data(), bgra.size() - 1}, 256);
         },
         "кадр BGRA в 8191 байт при шаге 256 мал для 64x32"},
        {"BGRA rows of a wider stride", [&] { return e->EncodeBGRA(bgra, 4 * 64 + 8); },
         "кадр BGRA в 8192 байт при шаге 264 мал для 64x32"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto got = c.call();
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), c.err);
    }

    // Here 0 is an error, unlike in the config, where it selects the default bitrate.
    auto bad = e->SetBitrate(0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Message(), "поток 0 бит в секунду не бывает");
    EXPECT_FALSE(e->SetBitrate(-3));

    // Still usable after every refusal.
    auto first = e->EncodeBGRA(bgra, 256);
    ASSERT_TRUE(first) << first.error().Message();
    // The refused pictures did not count: the first accepted one is still the key frame that opens
    // the stream.
    EXPECT_TRUE(first->Key);
    EXPECT_FALSE(first->Data.empty());
    EXPECT_EQ(e->Waited(), 0ns);
    ASSERT_TRUE(e->SetBitrate(500'000));

    e->Close();
    e->Close();  // a second Close does nothing
    for (const auto& got : {e->EncodeBGRA(bgra, 256), e->EncodeNV12ForTests(nv12)}) {
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Message(), "кодировщик уже закрыт");
    }
    // The value itself is valid, so the refusal can come only from the closed state.
    auto rate = e->SetBitrate(1'000'000);
    ASSERT_FALSE(rate);
    EXPECT_EQ(rate.error().Message(), "кодировщик уже закрыт");
}

TEST(Encoder, KeyFramesStartWithParameterSets) {
    auto e = open({320, 240, 30, 2'000'000, 0ns});
    ASSERT_NE(e, nullptr);
    for (int t = 0; t < 6; ++t) {
        SCOPED_TRACE(t);
        // Has to precede the encode call, as it applies to the picture that follows. Six pictures
        // stay far below the default interval of 60 frames, so by count no key frame is due other
        // than the first.
        if (t == 3) e->ForceKeyForTests();
        const Bytes pic = NoisyGradient(320, 240, t);
        auto got = e->EncodeBGRA(pic, 320 * 4);
        ASSERT_TRUE(got) << got.error().Message();
        ASSERT_FALSE(got->Data.empty());
        EXPECT_TRUE(fourByteStartCodes(got->Data));
        const auto t0 = types(got->Data);
        const bool key = t == 0 || t == 3;
        EXPECT_EQ(got->Key, key);
        if (key) {
            // At least SPS, PPS and one slice. The first two have fixed places; the IDR slice,
            // type 5, is searched for, so other units may stand before it.
            ASSERT_GE(t0.size(), 3u);
            EXPECT_EQ(t0[0], vcodec::kSPS);
            EXPECT_EQ(t0[1], vcodec::kPPS);
            EXPECT_NE(std::find(t0.begin(), t0.end(), 5), t0.end()) << "no IDR slice";
        } else {
            // A dependent picture must carry neither parameter sets nor an IDR slice, in agreement
            // with its Key flag.
            for (int ty : t0) {
                EXPECT_NE(ty, vcodec::kSPS);
                EXPECT_NE(ty, vcodec::kPPS);
                EXPECT_NE(ty, 5);
            }
        }
    }
}

TEST(Encoder, KeyFrameIntervalByCountAndByClock) {
    // 100 ms at 5 fps is an interval of one frame: every picture is a key.
    auto every = open({64, 64, 5, 500'000, 100ms});
    ASSERT_NE(every, nullptr);
    for (int t = 0; t < 3; ++t) {
        auto got = every->EncodeBGRA(NoisyGradient(64, 64, t), 256);
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_TRUE(got->Key) << t;
    }

    // 1 s at 60 fps allows 60 frames; pictures come only on change, so the
    // clock has to bring the key frame after a quiet second.
    auto e = open({64, 64, 60, 500'000, 1s});
    ASSERT_NE(e, nullptr);
    auto k = e->EncodeBGRA(NoisyGradient(64, 64, 0), 256);
    ASSERT_TRUE(k);
    EXPECT_TRUE(k->Key);
    auto p = e->EncodeBGRA(NoisyGradient(64, 64, 1), 256);
    ASSERT_TRUE(p);
    // Shows that this encoder does not simply make every picture a key, so the later key frame
    // must come from the wait.
    EXPECT_FALSE(p->Key);
    // Sleeps past the 1 s interval with 100 ms to spare. The next picture is just the third of the
    // 60 allowed, so the frame count alone would not make it a key.
    std::this_thread::sleep_for(1100ms);
    auto late = e->EncodeBGRA(NoisyGradient(64, 64, 2), 256);
    ASSERT_TRUE(late);
    EXPECT_TRUE(late->Key);
    EXPECT_EQ(types(late->Data).front(), vcodec::kSPS);
}

TEST(Encoder, BitrateChangesBetweenPictures) {
    const int w = 320, h = 240;
    auto e = open({w, h, 30, 8'000'000, 0ns});
    ASSERT_NE(e, nullptr);
    // Average size of the second half of n pictures. With n = 20 the first 10 are encoded but not
    // counted, which gives the rate control time to settle and keeps the large opening key frame
    // out of the sum. The divisor n - n / 2 is the number of counted pictures for odd n too.
    auto averageOf = [&](int from, int n) {
        std::size_t sum = 0;
        for (int t = from; t < from + n; ++t) {
            auto got = e->EncodeBGRA(NoisyGradient(w, h, t, 64), w * 4);
            EXPECT_TRUE(got);
            if (got && t >= from + n / 2) sum += got->Data.size();
        }
        return sum / static_cast<std::size_t>(n - n / 2);
    };
    const std::size_t high = averageOf(0, 20);
    ASSERT_TRUE(e->SetBitrate(200'000));
    // Goes on with the same encoder from picture 20, so the new rate must take effect without
    // reopening it. The 40 pictures in total stay under the default 60-frame interval.
    const std::size_t low = averageOf(20, 20);
    // The bitrate falls 40 times, from 8,000,000 to 200,000, but the sizes need to shrink only
    // more than threefold, which leaves room for imprecise rate control.
    EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
}

TEST(Encoder, NV12AndBGRAOfOnePictureEncodeAlike) {
    const int w = 128, h = 96;
    const Bytes bgra = NoisyGradient(w, h, 3);
    Bytes nv12(vcodec::NV12Size(w, h));
    ASSERT_TRUE(vcodec::BGRAToNV12(bgra, w * 4, nv12, w, h));
    // Two encoders with equal settings, because each output must be a first picture. On a single
    // encoder the second call would give a picture that depends on the first, and the bytes would
    // differ.
    auto a = open({w, h, 0, 0, 0ns});
    auto b = open({w, h, 0, 0, 0ns});
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    auto fromBGRA = a->EncodeBGRA(bgra, w * 4);
    auto fromNV12 = b->EncodeNV12ForTests(nv12);
    ASSERT_TRUE(fromBGRA);
    ASSERT_TRUE(fromNV12);
    // The BGRA path is our conversion followed by the NV12 path.
    EXPECT_EQ(Bytes(fromBGRA->Data.begin(), fromBGRA->Data.end()),
              Bytes(fromNV12->Data.begin(), fromNV12->Data.end()));
}

}  // namespace
