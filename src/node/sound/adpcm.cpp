/*
 * Turns interleaved 16-bit PCM into self-contained 4-bit blocks and back. The encoder mixes frames
 * to mono into pending_, averages them by the decimation and feeds each value to
 * adpcmEncodeSample; the decoder feeds each nibble to adpcmDecodeSample and restores the rate by
 * interpolation. Both finish a code in advance, so predictor and index agree as long as a block's
 * codes are taken in order.
 */
#include "node/sound/adpcm.h"

#include <algorithm>
#include <array>

#include "base/format.h"

namespace node {
namespace {

// The step sizes and index adjustments of the IMA ADPCM standard (1992).
constexpr std::array<int, 89> kStep = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr std::array<int, 16> kIndexAdjust = {-1, -1, -1, -1, 2, 4, 6, 8,
                                              -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kMaxIndex = 88;

int clampSample(long v) {
    return static_cast<int>(std::clamp<long>(v, -32768, 32767));
}

// The state after a code whose magnitude part produced delta.
AdpcmStep advance(int code, int delta, int predictor, int index) {
    // The clamps keep the predictor a 16-bit value and the index inside kStep whatever the code,
    // so the next lookup needs no check.
    const long next = (code & 8) != 0 ? long{predictor} - delta : long{predictor} + delta;
    return {code, clampSample(next), std::clamp(index + kIndexAdjust[code & 15], 0, kMaxIndex)};
}

std::int16_t sampleAt(std::span<const std::uint8_t> b, std::size_t i) {
    // The bytes join as an int of 0..65535; the cast restores the sign: FF FF gives 65535, hence
    // -1.
    return static_cast<std::int16_t>(b[i] | (b[i + 1] << 8));
}

void putSample(base::Bytes& dst, int v) {
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
    dst.push_back(static_cast<std::uint8_t>(u & 0xff));
    dst.push_back(static_cast<std::uint8_t>(u >> 8));
}

// The truncating mean of one frame's samples.
int frameMean(std::span<const std::uint8_t> src, std::size_t at, int channels) {
    long sum = 0;
    for (int c = 0; c < channels; ++c)
        sum += sampleAt(src, at + 2 * static_cast<std::size_t>(c));
    return static_cast<int>(sum / channels);
}

}  // namespace

base::Bytes& monoPCM(base::Bytes& dst, std::span<const std::uint8_t> src, int channels) {
    if (channels <= 1) {
        dst.insert(dst.end(), src.begin(), src.end());
        return dst;
    }
    const std::size_t frame = 2 * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at + frame <= src.size(); at += frame) {
        putSample(dst, frameMean(src, at, channels));
    }
    return dst;
}

// Finds the bits by subtracting step, step/2 and step/4 in turn, and sums in delta what the
// decoder will rebuild from them. With index 0 (step 7), predictor 0 and sample 10: 10 >= 7 sets
// 4, the remaining 3 >= 3 sets 2, 0 < 1 leaves bit 0 clear. The code is 6, delta 0 + 7 + 3 = 10,
// the new predictor 10 and the new index 6.
AdpcmStep adpcmEncodeSample(int sample, int predictor, int index) {
    const int step = kStep[static_cast<std::size_t>(index)];
    int diff = sample - predictor;
    int code = 0;
    if (diff < 0) {
        code = 8;
        diff = -diff;
    }
    // The decoder adds this eighth even for magnitude 0; left out here, the two predictors would
    // drift apart.
    int delta = step >> 3;
    if (diff >= step) {
        code |= 4;
        diff -= step;
        delta += step;
    }
    if (diff >= step >> 1) {
        code |= 2;
        diff -= step >> 1;
        delta += step >> 1;
    }
    if (diff >= step >> 2) {
        code |= 1;
        delta += step >> 2;
    }
    return advance(code, delta, predictor, index);
}

AdpcmStep adpcmDecodeSample(int code, int predictor, int index) {
    const int step = kStep[static_cast<std::size_t>(index)];
    int delta = step >> 3;
    if ((code & 4) != 0) delta += step;
    if ((code & 2) != 0) delta += step >> 1;
    if ((code & 1) != 0) delta += step >> 2;
    return advance(code & 15, delta, predictor, index);
}

base::Bytes& adpcmEncoder::encode(base::Bytes& dst, std::span<const std::uint8_t> src, int channels,
                                  int decimation) {
    channels = std::max(channels, 1);
    decimation = std::max(decimation, 1);
    const std::size_t frame = 2 * static_cast<std::size_t>(channels);
    for (std::size_t at = 0; at + frame <= src.size(); at += frame) {
        pending_.push_back(static_cast<std::int16_t>(frameMean(src, at, channels)));
    }

    const std::size_t dec = static_cast<std::size_t>(decimation);
    const std::size_t w = decimation > 1 ? 2 * dec : 1;
    // Counts the full windows of w samples, one starting every dec samples: with decimation 2 and
    // 10 pending, (10 - 4) / 2 + 1 = 4. The size test comes first because the unsigned subtraction
    // would wrap.
    std::size_t n = pending_.size() >= w ? (pending_.size() - w) / dec + 1 : 0;
    // Two codes fill a byte, so an odd last one waits for the next call.
    n &= ~std::size_t{1};
    if (n == 0) return dst;

    index_ = std::clamp(index_, 0, kMaxIndex);
    predictor_ = clampSample(predictor_);
    // The header holds the state before the first code, so it must be written ahead of the loop
    // that moves it on.
    putSample(dst, predictor_);
    dst.push_back(static_cast<std::uint8_t>(index_));
    dst.push_back(static_cast<std::uint8_t>(decimation));
    int kept = 0;
    for (std::size_t k = 0; k < n; ++k) {
        int value = 0;
        if (decimation == 1) {
            value = pending_[k];
        } else {
            long sum = 0;
            for (std::size_t i = 0; i < w; ++i)
                sum += pending_[k * dec + i];
            value = static_cast<int>(sum / static_cast<long>(w));
        }
        const AdpcmStep s = adpcmEncodeSample(value, predictor_, index_);
        predictor_ = s.Predictor;
        index_ = s.Index;
        if (k % 2 == 0) {
            kept = s.Code;
        } else {
            dst.push_back(static_cast<std::uint8_t>((s.Code << 4) | kept));
        }
    }
    // The rest moves to the front of the same array, which keeps its storage.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n * dec));
    return dst;
}

base::Status decodeADPCM(base::Bytes& dst, std::span<const std::uint8_t> block) {
    if (block.size() <= kAdpcmHeader) {
        return base::Fail(base::Format("в куске звука только заголовок (%d байт)", block.size()));
    }
    const int index = block[2];
    if (index > kMaxIndex) return base::Fail(base::Format("испорченный шаг кодека: %d", index));
    const int decimation = block[3];
    if (decimation == 0 || decimation > 8) {
        return base::Fail(base::Format("непонятное прореживание: %d", decimation));
    }
    dst.reserve(dst.size() +
                (block.size() - kAdpcmHeader) * 2 * 2 * static_cast<std::size_t>(decimation));
    int prev = sampleAt(block, 0);
    int idx = index;
    auto emit = [&](int code) {
        const AdpcmStep s = adpcmDecodeSample(code, prev, idx);
        // The last step lands exactly on the decoded value, so rounding does not build up. From 0
        // to 10 with decimation 4 the output is 2, 5, 7, 10.
        for (int j = 1; j <= decimation; ++j) {
            putSample(dst, clampSample(prev + long{j} * (s.Predictor - prev) / decimation));
        }
        prev = s.Predictor;
        idx = s.Index;
    };
    for (std::size_t i = kAdpcmHeader; i < block.size(); ++i) {
        emit(block[i] & 15);
        emit(block[i] >> 4);
    }
    return {};
}

}  // namespace node
