#include "node/screen/permute.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace node {

static_assert(std::endian::native == std::endian::little, "pixel words are read little-endian");

namespace {

// The bytes of a picture: h - 1 strides, then one row of pixels. A negative
// stride would step before the buffer, so it counts as never enough.
long long needed(int stride, int w, int h) {
    if (stride < 0) return -1;
    return static_cast<long long>(h - 1) * stride + 4LL * w;
}

}  // namespace

void BGRAToRGBA(std::span<std::uint8_t> dst, int dstStride, std::span<const std::uint8_t> src,
                int srcStride, int w, int h) {
    if (w <= 0 || h <= 0) return;
    const long long srcNeed = needed(srcStride, w, h);
    const long long dstNeed = needed(dstStride, w, h);
    if (srcNeed < 0 || dstNeed < 0) return;
    if (static_cast<long long>(src.size()) < srcNeed) return;
    if (static_cast<long long>(dst.size()) < dstNeed) return;
    zmPermuteBGRA(dst.data(), dstStride, src.data(), srcStride, w, h);
}

void zmPermuteBGRA(std::uint8_t* dst, int dstStride, const std::uint8_t* src, int srcStride, int w,
                   int h) {
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int x = 0; x < w; ++x) {
            // Whole 32-bit words keep the loop vectorisable.
            std::uint32_t p;
            std::memcpy(&p, s + 4 * x, 4);
            const std::uint32_t q =
                ((p & 0xff) << 16) | (p & 0xff00) | ((p >> 16) & 0xff) | 0xff000000u;
            std::memcpy(d + 4 * x, &q, 4);
        }
    }
}

}  // namespace node
