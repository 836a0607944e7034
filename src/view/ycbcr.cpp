// The colour conversion of decoded JPEG pictures, built optimised in every
// build type (see CMakeLists.txt) so that the tests check the same vector code
// the program runs.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "view/picture.h"

namespace view {

namespace {

// The JFIF full-range conversion in 16.16 fixed point: a channel value v
// becomes v >> 16, clamped to 0 below and to 255 above 16,777,215. Clamping
// by min/max before the shift gives exactly that without a branch.
inline std::uint32_t channel(std::int32_t v) {
    return static_cast<std::uint32_t>(std::min(std::max(v, 0), 0xffffff)) >> 16;
}

// One BGRA pixel (alpha 255) from a luma sample and the three chroma terms.
inline std::uint32_t pixel(std::uint8_t y, std::int32_t cbB, std::int32_t cG, std::int32_t crR) {
    const std::int32_t y1 = y * 65793;
    return channel(y1 + cbB) | channel(y1 + cG) << 8 | channel(y1 + crR) << 16 | 0xff000000u;
}

inline void store(std::uint8_t* d, std::uint32_t v) {
    // Bytes blue, green, red, alpha in memory order.
    if constexpr (std::endian::native == std::endian::big) v = std::byteswap(v);
    std::memcpy(d, &v, 4);
}

// One row whose chroma samples each cover HF pixels. The chroma terms are
// worked out once per sample; the loop has no branch or division, so the
// compiler turns it into vector code.
template <int HF>
[[gnu::always_inline]] inline void ycbcrRow(const std::uint8_t* __restrict yp,
                                            const std::uint8_t* __restrict cb,
                                            const std::uint8_t* __restrict cr,
                                            std::uint8_t* __restrict d, int w) {
    const int groups = w / HF;
    for (int i = 0; i < groups; ++i) {
        const std::int32_t cb1 = cb[i] - 128, cr1 = cr[i] - 128;
        const std::int32_t cbB = 116130 * cb1, cG = -22554 * cb1 - 46802 * cr1, crR = 91881 * cr1;
        for (int k = 0; k < HF; ++k)
            store(d + 4 * (HF * i + k), pixel(yp[HF * i + k], cbB, cG, crR));
    }
    // A last chroma sample that covers only part of its pixels.
    for (int px = groups * HF; px < w; ++px) {
        const std::int32_t cb1 = cb[groups] - 128, cr1 = cr[groups] - 128;
        store(d + 4 * px, pixel(yp[px], 116130 * cb1, -22554 * cb1 - 46802 * cr1, 91881 * cr1));
    }
}

// Any other factor: the same conversion, one division per pixel.
inline void ycbcrRowAny(const std::uint8_t* yp, const std::uint8_t* cb, const std::uint8_t* cr,
                        std::uint8_t* d, int w, int hf) {
    for (int px = 0; px < w; ++px) {
        const std::int32_t cb1 = cb[px / hf] - 128, cr1 = cr[px / hf] - 128;
        store(d + 4 * px, pixel(yp[px], 116130 * cb1, -22554 * cb1 - 46802 * cr1, 91881 * cr1));
    }
}

// The rows of blitYCbCr. On x86-64 it is also built for AVX2 (eight pixels
// per instruction instead of four) and the loader picks the copy the
// processor runs.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("avx2", "default")))
#endif
void ycbcrRows(std::span<std::uint8_t> pixels, int stride, int x, int y, const YCbCrImage& m,
               int hf, int vf) {
    const int w = m.W;
    const auto size = static_cast<std::int64_t>(pixels.size());
    for (int r = 0; r < m.H; ++r) {
        const std::int64_t off =
            (static_cast<std::int64_t>(y) + r) * stride + 4 * static_cast<std::int64_t>(x);
        if (off < 0 || off + 4 * static_cast<std::int64_t>(w) > size) continue;
        const std::uint8_t* yp = m.Y.data() + static_cast<std::size_t>(r) * m.YStride;
        const std::size_t ci = static_cast<std::size_t>(r / vf) * m.CStride;
        const std::uint8_t* cb = m.Cb.data() + ci;
        const std::uint8_t* cr = m.Cr.data() + ci;
        std::uint8_t* d = pixels.data() + off;
        switch (hf) {
            case 1:
                ycbcrRow<1>(yp, cb, cr, d, w);
                break;
            case 2:
                ycbcrRow<2>(yp, cb, cr, d, w);
                break;
            case 4:
                ycbcrRow<4>(yp, cb, cr, d, w);
                break;
            default:
                ycbcrRowAny(yp, cb, cr, d, w, hf);
                break;
        }
    }
}

}  // namespace

void blitYCbCr(std::span<std::uint8_t> pixels, int stride, int x, int y, const YCbCrImage& m) {
    if (m.W <= 0 || m.H <= 0) return;
    ycbcrRows(pixels, stride, x, y, m, m.HFactor > 0 ? m.HFactor : 1,
              m.VFactor > 0 ? m.VFactor : 1);
}

}  // namespace view
