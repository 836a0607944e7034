/*
 * Tests the sound codec from the bottom up: one sample step, the mix to mono, the block encoder,
 * the decoder, then both together. A block is a four-byte header (predictor with its low byte
 * first, step index, decimation) followed by two codes per byte, the low half first. The encoder
 * carries its predictor, index and unused samples from call to call, while the decoder takes its
 * starting state from each header. Both append to the buffer they are given, so tests clear it
 * when they need a single block.
 */
#include "node/sound/adpcm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace node {
namespace {

// Writes 16-bit samples low byte first. The casts go through int16 and uint16 so that negative
// values keep their bit pattern: -2 becomes fe ff.
base::Bytes pcm(const std::vector<int>& samples) {
    base::Bytes b;
    for (int s : samples) {
        const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
        b.push_back(static_cast<std::uint8_t>(u & 0xff));
        b.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return b;
}

// The reverse of pcm; an odd byte at the end is ignored. The cast to int16 brings the sign back:
// fe ff joins to 65534 and becomes -2.
std::vector<int> samples(const base::Bytes& b) {
    std::vector<int> out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        out.push_back(static_cast<std::int16_t>(b[i] | (b[i + 1] << 8)));
    }
    return out;
}

// A stereo sine of frames frames, the same on both channels.
base::Bytes stereoTone(int frames, double hz, int start = 0) {
    std::vector<int> s;
    for (int i = 0; i < frames; ++i) {
        // start shifts the phase, so calls with consecutive starts give one unbroken tone.
        const int v = static_cast<int>(12000 * std::sin(2 * M_PI * hz * (start + i) / 48000));
        s.push_back(v);
        s.push_back(v);
    }
    return pcm(s);
}

// For 100 from 0 at step 7, code 7 adds 7 + 3 + 1 = 11 and the index rises by 8. Adding 8 to the
// code makes the step negative. Both results are clamped: the index to 0..88, the predictor to 16
// bits, so 32000 + 4095 stops at 32767.
TEST(AdpcmSample, KnownAnswers) {
    // Worked by hand from the standard's tables: step 7 at index 0, 494 at
    // 44, 32767 at 88.
    struct Case {
        int sample, predictor, index;
        AdpcmStep want;
    } cases[] = {
        {100, 0, 0, {7, 11, 8}},
        {-100, 0, 0, {15, -11, 8}},
        {0, 0, 0, {0, 0, 0}},
        {1000, 0, 44, {7, 925, 52}},
        {-1000, 0, 44, {15, -925, 52}},
        {300, 0, 44, {2, 308, 43}},  // 61 + 247
        {32767, 32000, 88, {0, 32767, 87}},
        {-32768, -32000, 88, {8, -32768, 87}},
        {32767, -32768, 88, {7, 28668, 88}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sample) + " from " + std::to_string(c.predictor) + "@" +
                     std::to_string(c.index));
        const AdpcmStep got = adpcmEncodeSample(c.sample, c.predictor, c.index);
        EXPECT_EQ(got.Code, c.want.Code);
        EXPECT_EQ(got.Predictor, c.want.Predictor);
        EXPECT_EQ(got.Index, c.want.Index);
        // The encoder must end in the state the decoder will reach from the same code; otherwise
        // the two would drift apart with each sample.
        const AdpcmStep back = adpcmDecodeSample(got.Code, c.predictor, c.index);
        EXPECT_EQ(back.Predictor, got.Predictor);
        EXPECT_EQ(back.Index, got.Index);
    }
}

// The sum needs more than 16 bits: two samples of 32767 make 65534 before the division. Division
// truncates toward zero, so -3 and -4 give -3.
TEST(AdpcmMono, DownMix) {
    struct Case {
        std::string name;
        std::vector<int> in;
        int channels;
        std::vector<int> want;
    } cases[] = {
        {"stereo", {10, 20, -3, -4, 32767, 32767}, 2, {15, -3, 32767}},
        {"three channels truncate toward zero", {-1, -1, 0, 5, 5, 6}, 3, {0, 5}},
        {"mono copied", {1, -2, 3}, 1, {1, -2, 3}},
        {"zero channels copied", {7}, 0, {7}},
        {"partial frame ignored", {4, 6, 9}, 2, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 42 already in the buffer must stay in front, which shows that monoPCM appends.
        base::Bytes dst = pcm({42});
        monoPCM(dst, pcm(c.in), c.channels);
        std::vector<int> want = {42};
        want.insert(want.end(), c.want.begin(), c.want.end());
        EXPECT_EQ(samples(dst), want);
    }
    // Three bytes are less than one stereo frame of four, so nothing comes out.
    base::Bytes odd = {1, 2, 3};
    base::Bytes dst;
    EXPECT_TRUE(monoPCM(dst, odd, 2).empty());
}

// 960 frames at full rate make 960 codes, 480 bytes plus the header: 484. At half rate a code
// needs a window of 4 samples, moved by 2: (960 - 4) / 2 + 1 = 479, rounded down to the even 478,
// gives 239 + 4 = 243 bytes. That uses 956 samples and leaves 4, so the next call has 964 and
// makes 480 codes, 244 bytes.
TEST(AdpcmEncode, BlockSizesAndPending) {
    struct Case {
        std::string name;
        int decimation;
        std::vector<std::size_t> frames;   // stereo frames per call
        std::vector<std::size_t> blocks;   // block length per call, 0 for none
        std::vector<std::size_t> pending;  // samples pending after each call
    } cases[] = {
        {"20 ms at full rate", 1, {960, 960}, {484, 484}, {0, 0}},
        {"odd count waits", 1, {3, 1}, {5, 5}, {1, 0}},
        {"one sample is no block", 1, {1}, {0}, {1}},
        {"halved rate", 2, {960, 960, 960}, {243, 244, 244}, {4, 4, 4}},
        {"fewer than a window", 2, {3}, {0}, {3}},
        {"one code is no block", 2, {5}, {0}, {5}},
        {"two codes", 2, {1, 5}, {0, 5}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        adpcmEncoder enc;
        int at = 0;
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // One byte in front shows that encode appends, and it moves the header by one: out[4]
            // is the decimation.
            base::Bytes out = {0xee};
            enc.encode(out, stereoTone(static_cast<int>(c.frames[i]), 997, at), 2, c.decimation);
            at += static_cast<int>(c.frames[i]);
            EXPECT_EQ(out.size() - 1, c.blocks[i]) << "call " << i;
            EXPECT_EQ(out[0], 0xee);
            if (c.blocks[i] > 0) {
                EXPECT_EQ(out[4], c.decimation);
            }
            EXPECT_EQ(enc.PendingForTests(), c.pending[i]) << "call " << i;
        }
    }
}

TEST(AdpcmEncode, FirstHeaderIsZeroStateAndLaterHeadersCarryTheState) {
    adpcmEncoder enc;
    base::Bytes first;
    enc.encode(first, stereoTone(960, 997), 2, 1);
    ASSERT_EQ(first.size(), 484u);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 0);
    EXPECT_EQ(first[3], 1);
    // Read before the next encode, which moves the state on. The second header must hold what the
    // first block ended with.
    const int predictor = enc.PredictorForTests();
    const int index = enc.IndexForTests();
    base::Bytes second;
    enc.encode(second, stereoTone(960, 997, 960), 2, 1);
    EXPECT_EQ(static_cast<std::int16_t>(second[0] | (second[1] << 8)), predictor);
    EXPECT_EQ(second[2], index);
}

TEST(AdpcmEncode, PartialFrameIsDroppedNotKept) {
    adpcmEncoder enc;
    base::Bytes src = pcm({100, 100, 200});  // one frame and a half
    base::Bytes out;
    enc.encode(out, src, 2, 1);
    // Only the whole frame counts as a pending sample. One sample can't fill a byte of two codes,
    // so out is still empty here.
    EXPECT_EQ(enc.PendingForTests(), 1u);
    enc.encode(out, pcm({300, 300}), 2, 1);
    ASSERT_EQ(out.size(), 5u);
    // 100 then 300: the stray 200 never joined.
    const AdpcmStep a = adpcmEncodeSample(100, 0, 0);
    const AdpcmStep b = adpcmEncodeSample(300, a.Predictor, a.Index);
    EXPECT_EQ(out[4], (b.Code << 4) | a.Code);
}

TEST(AdpcmEncode, DecimatedCodesAreOverlappingWindowMeans) {
    adpcmEncoder enc;
    // Mono samples 0, 40, 80, ..., 12 of them: windows of 4 every 2.
    std::vector<int> in;
    // Each window shares two samples with the one before; the means are 60, 140, 220 and 300.
    for (int i = 0; i < 12; ++i)
        in.push_back(40 * i);
    base::Bytes out;
    enc.encode(out, pcm(in), 1, 2);
    // (12 - 4) / 2 + 1 = 5 codes, rounded down to 4; 8 samples consumed.
    ASSERT_EQ(out.size(), 6u);
    // Four codes move the start by 2 samples each, so 8 of the 12 are used up and the last 4 wait
    // for the next call.
    EXPECT_EQ(enc.PendingForTests(), 4u);
    int p = 0, x = 0;
    std::vector<int> codes;
    for (int k = 0; k < 4; ++k) {
        const int mean =
            (40 * (2 * k) + 40 * (2 * k + 1) + 40 * (2 * k + 2) + 40 * (2 * k + 3)) / 4;
        // Each code depends on the state left by the one before, so p and x must be carried
        // through the loop.
        const AdpcmStep s = adpcmEncodeSample(mean, p, x);
        codes.push_back(s.Code);
        p = s.Predictor;
        x = s.Index;
    }
    EXPECT_EQ(out[4], (codes[1] << 4) | codes[0]);
    EXPECT_EQ(out[5], (codes[3] << 4) | codes[2]);
}

TEST(AdpcmEncode, FullScaleDoesNotOverflow) {
    adpcmEncoder enc;
    base::Bytes out, decoded;
    for (int i = 0; i < 20; ++i) {
        // decodeADPCM takes one block at a time, so out is emptied for each; decoded keeps
        // growing.
        out.clear();
        enc.encode(out, pcm(std::vector<int>(1920, 32767)), 2, 1);
        ASSERT_TRUE(decodeADPCM(decoded, out));
    }
    // The predictor must rest at the limit, not wrap round to a negative value.
    EXPECT_EQ(enc.PredictorForTests(), 32767);
    EXPECT_EQ(samples(decoded).back(), 32767);
}

// A block needs at least one byte of codes after the header. The index may be 0 to 88 and the
// decimation 1 to 8; when both are wrong, the index is reported.
TEST(AdpcmDecode, BadBlocks) {
    struct Case {
        base::Bytes block;
        std::string want;
    } cases[] = {
        {{}, "в куске звука только заголовок (0 байт)"},
        {{0, 0, 0, 1}, "в куске звука только заголовок (4 байт)"},
        {{0, 0, 89, 1, 0}, "испорченный шаг кодека: 89"},
        {{0, 0, 200, 0, 0}, "испорченный шаг кодека: 200"},
        {{0, 0, 0, 0, 0}, "непонятное прореживание: 0"},
        {{0, 0, 0, 9, 0}, "непонятное прореживание: 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.want);
        base::Bytes dst = {1, 2};
        auto st = decodeADPCM(dst, c.block);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().Message(), c.want);
        // A refused block must leave the caller's buffer as it was.
        EXPECT_EQ(dst, (base::Bytes{1, 2}));
    }
}

// At full rate, 0x77 from zero gives 11, then at step 16 adds 2 + 16 + 8 + 4 = 30 for 41. With
// decimation, each code gives that many samples, leading up to the new value. In the last case the
// predictor goes from -32768 to 28668, with the midpoint at -32768 + 61436 / 2 = -2050. The next
// value is clamped to 32767 before its midpoint is taken: 28668 + 4099 / 2 = 30717.
TEST(AdpcmDecode, KnownBlocks) {
    struct Case {
        std::string name;
        base::Bytes block;
        std::vector<int> want;
    } cases[] = {
        // From -2 code 2 (+3 at step 7) reaches 1: the midpoint truncates
        // the difference, giving -1 where (prev + next) / 2 would give 0.
        {"halved rate interpolates", {0xfe, 0xff, 0, 2, 0x02}, {-1, 1, 1, 1}},
        {"full rate is the decoded values", {0x00, 0x00, 0, 1, 0x77}, {11, 41}},
        {"step 88 and decimation 8 accepted",
         {0xff, 0x7f, 88, 8, 0x00},
         std::vector<int>(16, 32767)},
        {"largest steps stay in range", {0x00, 0x80, 88, 2, 0x77}, {-2050, 28668, 30717, 32767}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        base::Bytes dst;
        ASSERT_TRUE(decodeADPCM(dst, c.block));
        EXPECT_EQ(samples(dst), c.want);
    }
}

TEST(AdpcmRoundTrip, DecoderTracksTheEncoderAndFollowsTheSignal) {
    for (int decimation : {1, 2}) {
        SCOPED_TRACE(decimation);
        adpcmEncoder enc;
        base::Bytes block, decoded;
        for (int chunk = 0; chunk < 50; ++chunk) {
            block.clear();
            enc.encode(block, stereoTone(960, 997, 960 * chunk), 2, decimation);
            ASSERT_GE(block.size(), 5u);
            const std::size_t before = decoded.size();
            ASSERT_TRUE(decodeADPCM(decoded, block));
            const std::size_t codes = (block.size() - 4) * 2;
            // Each code gives as many samples as the decimation, at two bytes each.
            EXPECT_EQ(decoded.size() - before, codes * static_cast<std::size_t>(decimation) * 2);
            // The last sample of a block is the encoder's state after it.
            EXPECT_EQ(samples(decoded).back(), enc.PredictorForTests());
        }
        // After settling, the decoded tone stays close to the source.
        const std::vector<int> got = samples(decoded);
        double err = 0, power = 0;
        // The first 4800 samples, a tenth of a second, are skipped while the step size grows to
        // fit the tone. At half rate, code k covers samples 2k to 2k + 3 but lands at 2k + 1, half
        // a sample before the middle of its window.
        for (std::size_t i = 4800; i < got.size(); ++i) {
            const double want = 12000 * std::sin(2 * M_PI * 997 * static_cast<double>(i) / 48000);
            const double d = got[i] - want;
            err += d * d;
            power += want * want;
        }
        // Signal to error in decibels: 25 means the error has under 1/316 of the tone's power, 15
        // under about 1/32. Half rate gets the lower limit because averaging and interpolation add
        // their own error.
        EXPECT_GT(10 * std::log10(power / err), decimation == 1 ? 25.0 : 15.0);
    }
}

}  // namespace
}  // namespace node
