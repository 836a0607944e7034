#include "vcodec/nv12.h"

#include <algorithm>
#include <functional>

#include "base/format.h"
#include "vcodec/convpool.h"

namespace vcodec {
namespace {

inline std::uint8_t clamp8(int v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0, 255));
}

// Channel offsets of the 4-byte source pixels.
struct Order {
    int r, g, b;
};
constexpr Order kBGRA{2, 1, 0};

// Converts rows [y0, y1) of a picture whose src and dst were checked; y0 is
// even, so every chroma block lies inside one range.
template <Order o>
[[gnu::always_inline]] inline void toNV12Rows(const std::uint8_t* src, std::size_t stride,
                                              std::uint8_t* dst, int w, int h, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = src + static_cast<std::size_t>(y) * stride;
        std::uint8_t* luma = dst + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const int r = row[4 * x + o.r], g = row[4 * x + o.g], b = row[4 * x + o.b];
            luma[x] = static_cast<std::uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
        }
    }
    std::uint8_t* chroma = dst + static_cast<std::size_t>(w) * h;
    for (int y = y0; y + 1 < y1 && y + 1 < h; y += 2) {
        const std::uint8_t* top = src + static_cast<std::size_t>(y) * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* out = chroma + static_cast<std::size_t>(y / 2) * w;
        for (int x = 0; x < w; x += 2) {
            const int i = 4 * x, j = 4 * x + 4;
            const int r = (top[i + o.r] + top[j + o.r] + bottom[i + o.r] + bottom[j + o.r]) / 4;
            const int g = (top[i + o.g] + top[j + o.g] + bottom[i + o.g] + bottom[j + o.g]) / 4;
            const int b = (top[i + o.b] + top[j + o.b] + bottom[i + o.b] + bottom[j + o.b]) / 4;
            out[x] = clamp8(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
            out[x + 1] = clamp8(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
        }
    }
}

[[gnu::target_clones("avx2", "default")]] void fromBGRARows(const std::uint8_t* src,
                                                            std::size_t stride, std::uint8_t* dst,
                                                            int w, int h, int y0, int y1) {
    toNV12Rows<kBGRA>(src, stride, dst, w, h, y0, y1);
}

base::Status checkToNV12(std::span<const std::uint8_t> src, int stride, std::span<std::uint8_t> dst,
                         int w, int h) {
    if (w < 0 || h < 0 || w % 2 != 0) {
        return base::Fail(
            base::Errorf("кадр %dx%d в NV12 не переводится: нужна чётная ширина", w, h));
    }
    if (w == 0 || h == 0) return {};
    if (stride < 4 * w) {
        return base::Fail(base::Errorf("строка в %d байт короче %d точек", stride, w));
    }
    const std::size_t need = static_cast<std::size_t>(h - 1) * stride + 4 * std::size_t(w);
    if (src.size() < need) {
        return base::Fail(
            base::Errorf("кадр %dx%d не помещается в %d байт источника", w, h, src.size()));
    }
    if (dst.size() < NV12Size(w, h)) {
        return base::Fail(
            base::Errorf("кадр NV12 %dx%d не помещается в %d байт", w, h, dst.size()));
    }
    return {};
}

// How many pixels of a row Pix holds, from its start: each needs its luma
// byte and both bytes of its chroma pair, so the count is even unless the
// row or the luma plane ends first.
std::size_t rowReach(std::size_t size, std::size_t lumaRow, std::size_t chromaRow, int w) {
    if (lumaRow >= size || chromaRow >= size) return 0;
    return std::min({static_cast<std::size_t>(w), size - lumaRow, (size - chromaRow) / 2 * 2});
}

// One pixel from its luma and the chroma terms of its pair.
template <int RI, int BI>
[[gnu::always_inline]] inline void putRGB(std::uint8_t* out, int Y, int rc, int gc, int bc) {
    const int y = 298 * Y;
    out[RI] = clamp8((y + rc) >> 8);
    out[1] = clamp8((y + gc) >> 8);
    out[BI] = clamp8((y + bc) >> 8);
    out[3] = 255;
}

// Rows [y0, y1); the channel order is fixed at compile time and the loop
// runs over whole chroma pairs, so that the compiler can vectorise it. The
// job stops at the first pixel whose bytes Pix does not hold.
template <int RI, int BI>
[[gnu::always_inline]] inline void toRGBRows(const NV12Frame& f, std::uint8_t* dst, int y0,
                                             int y1) {
    const std::size_t stride = f.Stride != 0 ? f.Stride : f.W;
    const std::size_t base = f.UVBase != 0 ? f.UVBase : stride * f.H;
    const std::uint8_t* pix = f.Pix.data();
    const std::size_t size = f.Pix.size();
    for (int y = y0; y < y1; ++y) {
        const std::size_t lumaRow = y * stride;
        const std::size_t chromaRow = base + (y / 2) * stride;
        const std::size_t n = rowReach(size, lumaRow, chromaRow, f.W);
        if (n == 0) return;
        const std::uint8_t* luma = pix + lumaRow;
        const std::uint8_t* uv = pix + chromaRow;
        std::uint8_t* out = dst + static_cast<std::size_t>(y) * f.W * 4;
        for (std::size_t x = 0; x + 1 < n; x += 2) {
            const int cb = uv[x], cr = uv[x + 1];
            const int rc = 409 * cr - 56992, gc = -100 * cb - 208 * cr + 34784,
                      bc = 516 * cb - 70688;
            putRGB<RI, BI>(out + 4 * x, luma[x], rc, gc, bc);
            putRGB<RI, BI>(out + 4 * x + 4, luma[x + 1], rc, gc, bc);
        }
        if (n % 2 != 0) {
            // The last pixel opens a pair; its chroma bytes are there.
            const std::size_t x = n - 1;
            const int cb = uv[x], cr = uv[x + 1];
            putRGB<RI, BI>(out + 4 * x, luma[x], 409 * cr - 56992, -100 * cb - 208 * cr + 34784,
                           516 * cb - 70688);
        }
        if (n < static_cast<std::size_t>(f.W)) return;
    }
}

// Each order gets a copy for processors with AVX2 (twice the lanes, and
// 32-bit min and max for the clamping), picked once when the program loads.
[[gnu::target_clones("avx2", "default")]] void toBGRARows(const NV12Frame& f, std::uint8_t* dst,
                                                          int y0, int y1) {
    toRGBRows<2, 0>(f, dst, y0, y1);
}
[[gnu::target_clones("avx2", "default")]] void toRGBARows(const NV12Frame& f, std::uint8_t* dst,
                                                          int y0, int y1) {
    toRGBRows<0, 2>(f, dst, y0, y1);
}

}  // namespace

std::size_t NV12Size(int w, int h) {
    if (w <= 0 || h <= 0) return 0;
    return static_cast<std::size_t>(w) * h + static_cast<std::size_t>(w) * (h / 2);
}

base::Status BGRAToNV12(std::span<const std::uint8_t> src, int stride, std::span<std::uint8_t> dst,
                        int w, int h) {
    if (auto s = checkToNV12(src, stride, dst, w, h); !s || w == 0 || h == 0) return s;
    ConvPool& pool = convPool();
    const auto ranges = PairJobs(h, pool.Workers());
    const auto st = static_cast<std::size_t>(stride);
    if (ranges.size() == 1) {
        fromBGRARows(src.data(), st, dst.data(), w, h, 0, h);
        return {};
    }
    std::vector<std::function<void()>> jobs;
    jobs.reserve(ranges.size());
    for (const auto& [y0, y1] : ranges) {
        jobs.emplace_back([&, y0, y1] { fromBGRARows(src.data(), st, dst.data(), w, h, y0, y1); });
    }
    pool.RunAll(std::move(jobs));
    return {};
}

base::Status nv12ToRGB(const NV12Frame& f, std::span<std::uint8_t> dst, int ri, int bi) {
    if (f.W < 0 || f.H < 0 || f.Stride < 0 || f.UVBase < 0 || (f.Stride != 0 && f.Stride < f.W)) {
        return base::Fail(base::Errorf("негодный кадр NV12 %dx%d (шаг %d, цвет с %d)", f.W, f.H,
                                       f.Stride, f.UVBase));
    }
    if (dst.size() / 4 / std::max(f.W, 1) < static_cast<std::size_t>(f.H)) {
        return base::Fail(base::Errorf("кадр %dx%d не помещается в %d байт", f.W, f.H, dst.size()));
    }
    if (f.W == 0 || f.H == 0) return {};
    using Rows = void (*)(const NV12Frame&, std::uint8_t*, int, int);
    Rows rows = nullptr;
    if (ri == 2 && bi == 0) rows = toBGRARows;
    if (ri == 0 && bi == 2) rows = toRGBARows;
    if (rows == nullptr) {
        return base::Fail(
            base::Errorf("красный в байте %d и синий в %d: такого порядка нет", ri, bi));
    }
    ConvPool& pool = convPool();
    const auto ranges = RowJobs(f.H, pool.Workers());
    if (ranges.size() == 1) {
        rows(f, dst.data(), 0, f.H);
        return {};
    }
    std::vector<std::function<void()>> jobs;
    jobs.reserve(ranges.size());
    for (const auto& [y0, y1] : ranges) {
        jobs.emplace_back([&, y0, y1] { rows(f, dst.data(), y0, y1); });
    }
    pool.RunAll(std::move(jobs));
    return {};
}

base::Status NV12ToBGRA(const NV12Frame& f, std::span<std::uint8_t> dst) {
    return nv12ToRGB(f, dst, 2, 0);
}

}  // namespace vcodec
