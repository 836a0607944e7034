// Test pictures for the codec tests: a moving, noisy colour gradient (hard
// enough that an encoder cannot cheat with skipped blocks) and the luma PSNR
// between two NV12 pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace vcodectest {

using Bytes = std::vector<std::uint8_t>;

// w×h BGRA, stride 4·w: ramps in x and y moved by t pixels, plus noise of up
// to ±noise/2 from a fixed generator seeded with t.
inline Bytes NoisyGradient(int w, int h, int t, int noise = 16) {
    Bytes b(static_cast<std::size_t>(w) * h * 4);
    std::uint32_t r = 2463534242u + static_cast<std::uint32_t>(t) * 7919u;
    auto clamp = [](int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            r ^= r << 13;
            r ^= r >> 17;
            r ^= r << 5;
            const int n =
                noise > 0 ? static_cast<int>(r % static_cast<std::uint32_t>(noise)) - noise / 2 : 0;
            std::uint8_t* p = &b[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = clamp((x + t) * 255 / w + n);
            p[1] = clamp((y + t) * 255 / h + n);
            p[2] = clamp(((x + y) / 2 + t) * 255 / (w + h) * 2 % 256 + n);
            p[3] = 255;
        }
    }
    return b;
}

// PSNR in dB of the luma planes (the first w·h bytes) of two NV12 pictures.
inline double LumaPSNR(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, int w,
                       int h) {
    const std::size_t n = static_cast<std::size_t>(w) * h;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
    }
    if (sum == 0) return 99;
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

}  // namespace vcodectest
