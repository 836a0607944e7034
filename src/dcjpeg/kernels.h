// Private to dcjpeg: the writer's inner loops, written as fixed-count loops
// over independent lanes so that the compiler vectorises them. They are
// inlined into the scan loop (which is built for several instruction sets)
// and into fdctForTests.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// DCJPEG_PROFILE keeps the kernels out of line so that a profile shows them
// one by one (build the whole program for one instruction set then).
#define DCJPEG_INLINE [[gnu::always_inline]] inline
#ifdef DCJPEG_PROFILE
#define DCJPEG_KERNEL [[gnu::noinline]] static
#else
#define DCJPEG_KERNEL DCJPEG_INLINE
#endif

namespace dcjpeg::kernel {

// The rotation step box(a, b; k1, k2, k3) = (z + a·k2, z − b·k3), z = (a + b)·k1.
DCJPEG_INLINE void box(std::int32_t a, std::int32_t b, std::int32_t k1, std::int32_t k2,
                       std::int32_t k3, std::int32_t& p, std::int32_t& q) {
    std::int32_t z = (a + b) * k1;
    p = z + a * k2;
    q = z - b * k3;
}

// Column pass over the eight columns at once: lane c reads in[stride·i + c]
// (row i of the block) and writes out[8·k + c].
DCJPEG_KERNEL void colsPass(const std::int32_t* __restrict in, std::ptrdiff_t stride,
                            std::int32_t* __restrict out) {
    for (int c = 0; c < 8; ++c) {
        std::int32_t x0 = in[c], x1 = in[stride + c], x2 = in[2 * stride + c],
                     x3 = in[3 * stride + c];
        std::int32_t x4 = in[4 * stride + c], x5 = in[5 * stride + c], x6 = in[6 * stride + c],
                     x7 = in[7 * stride + c];
        std::int32_t s07 = x0 + x7, d07 = x0 - x7, s16 = x1 + x6, d16 = x1 - x6;
        std::int32_t s25 = x2 + x5, d25 = x2 - x5, s34 = x3 + x4, d34 = x3 - x4;
        std::int32_t t0 = s07 + s34, t3 = s07 - s34, t1 = s16 + s25, t2 = s16 - s25;
        std::int32_t o2, o6, A, B, C, D;
        box(t3, t2, 141871, 200637, 484379, o2, o6);
        box(d07, d34, 217965, -72326, 363604, A, B);
        box(d16, d25, 257107, -205965, 308249, C, D);
        out[c] = (t0 + t1 - 1024) << 18;
        out[32 + c] = (t0 - t1) << 18;
        out[16 + c] = o2;
        out[48 + c] = o6;
        out[8 + c] = (C + B) + (D + A);
        out[56 + c] = (C + B) - (D + A);
        out[24 + c] = ((B - C) >> 12) * 5793;
        out[40 + c] = ((A - D) >> 12) * 5793;
    }
}

// Row pass over the eight rows at once: lane r reads row r of the row-major
// in[8·r + i] and writes coefficient (r, u) to out[8·u + r], so the
// coefficients come out transposed.
DCJPEG_KERNEL void rowsPassT(const std::int32_t* __restrict in, std::int32_t* __restrict out) {
    constexpr std::int32_t half = 131072;
    for (int r = 0; r < 8; ++r) {
        const std::int32_t* x = in + 8 * r;
        std::int32_t x0 = x[0], x1 = x[1], x2 = x[2], x3 = x[3];
        std::int32_t x4 = x[4], x5 = x[5], x6 = x[6], x7 = x[7];
        std::int32_t s07 = x0 + x7, d07 = (x0 - x7) >> 14, s16 = x1 + x6, d16 = (x1 - x6) >> 14;
        std::int32_t s25 = x2 + x5, d25 = (x2 - x5) >> 14, s34 = x3 + x4, d34 = (x3 - x4) >> 14;
        std::int32_t t0 = s07 + s34, t1 = s16 + s25;
        std::int32_t t3 = (s07 - s34) >> 14, t2 = (s16 - s25) >> 14;
        std::int32_t e2, e6, A, B, C, D;
        box(t3, t2, 8867, 12540, 30274, e2, e6);
        box(d07, d34, 13623, -4521, 22725, A, B);
        box(d16, d25, 16069, -12873, 19265, C, D);
        out[r] = (t0 + t1 + half) >> 18;
        out[32 + r] = (t0 - t1 + half) >> 18;
        out[16 + r] = (e2 + half) >> 18;
        out[48 + r] = (e6 + half) >> 18;
        out[8 + r] = ((C + B) + (A + D) + half) >> 18;
        out[56 + r] = ((C + B) - (A + D) + half) >> 18;
        out[24 + r] = (((B - C) >> 14) * 23170 + half) >> 18;
        out[40 + r] = (((A - D) >> 14) * 23170 + half) >> 18;
    }
}

DCJPEG_KERNEL void transpose(const std::int32_t* __restrict in, std::int32_t* __restrict out) {
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            out[8 * i + j] = in[8 * j + i];
}

// The whole DCT of the block whose row i starts at block + stride·i; the
// coefficients come out transposed: coefficient (v, u) at out[8·u + v].
DCJPEG_INLINE void fdctT(const std::int32_t* __restrict block, std::ptrdiff_t stride,
                         std::int32_t* __restrict out) {
    alignas(64) std::int32_t a[64];
    colsPass(block, stride, a);
    rowsPassT(a, out);
}

// Y and the clamped Cb, Cr of one pixel (the integer formulas of the format).
DCJPEG_INLINE std::int32_t lumaOf(std::int32_t R, std::int32_t G, std::int32_t B) {
    return (19595 * R + 38470 * G + 7471 * B + 32768) >> 16;
}
DCJPEG_INLINE std::int32_t clampChroma(std::int32_t sum) {
    // Any of the top eight bits set: out of 0..255.
    if (std::uint32_t(sum) & 0xff000000u) return sum < 0 ? 0 : 255;
    return sum >> 16;
}
DCJPEG_INLINE std::int32_t cbOf(std::int32_t R, std::int32_t G, std::int32_t B) {
    return clampChroma(-11056 * R - 21712 * G + 32768 * B + 8421376);
}
DCJPEG_INLINE std::int32_t crOf(std::int32_t R, std::int32_t G, std::int32_t B) {
    return clampChroma(32768 * R - 27440 * G - 5328 * B + 8421376);
}

// One 16×16 MCU: luminance as a row-major 16×16 array (the four blocks are
// its quadrants, stride 16) and the 4:2:0 Cb and Cr blocks, each sample the
// rounded mean of a 2×2 group of full-resolution samples, as scale does.
struct MCU {
    alignas(64) std::int32_t y[256];
    alignas(64) std::int32_t cb[64];
    alignas(64) std::int32_t cr[64];

    // Row i of luminance block q (quadrant order) starts at Block(q) + 16·i.
    const std::int32_t* Block(int q) const { return y + (q >> 1) * 128 + (q & 1) * 8; }
};

// The 2×2 means of full-resolution 16×16 chroma.
DCJPEG_INLINE void reduce(const std::int32_t* __restrict full, std::int32_t* __restrict out) {
    for (int k = 0; k < 8; ++k) {
        for (int j = 0; j < 8; ++j) {
            const int a = 32 * k + 2 * j;
            out[8 * k + j] = (full[a] + full[a + 1] + full[a + 16] + full[a + 17] + 2) >> 2;
        }
    }
}

// One MCU of RGBA pixels, row r at p + r·stride, every pixel inside.
DCJPEG_KERNEL void rgbaMCU(const std::uint8_t* __restrict p, std::ptrdiff_t stride, MCU& u) {
    alignas(64) std::int32_t cb[256], cr[256];
    for (int r = 0; r < 16; ++r) {
        const std::uint8_t* row = p + r * stride;
        for (int x = 0; x < 16; ++x) {
            std::uint32_t px;  // loaded in place: a copy to the stack would stall
            std::memcpy(&px, row + 4 * x, 4);
            if constexpr (std::endian::native == std::endian::big) px = std::byteswap(px);
            std::int32_t R = px & 255, G = (px >> 8) & 255, B = (px >> 16) & 255;
            u.y[16 * r + x] = lumaOf(R, G, B);
            cb[16 * r + x] = cbOf(R, G, B);
            cr[16 * r + x] = crOf(R, G, B);
        }
    }
    reduce(cb, u.cb);
    reduce(cr, u.cr);
}

// One MCU given as full-resolution Y, Cb, Cr samples, 16×16 each.
DCJPEG_INLINE void planesMCU(const std::uint8_t* y16, const std::uint8_t* cb16,
                             const std::uint8_t* cr16, MCU& u) {
    alignas(64) std::int32_t cb[256], cr[256];
    for (int i = 0; i < 256; ++i) {
        u.y[i] = y16[i];
        cb[i] = cb16[i];
        cr[i] = cr16[i];
    }
    reduce(cb, u.cb);
    reduce(cr, u.cr);
}

// One 8×8 gray block (row r at p + r·stride).
DCJPEG_INLINE void grayBlock(const std::uint8_t* p, std::ptrdiff_t stride, std::int32_t* b) {
    for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x)
            b[r * 8 + x] = p[r * stride + x];
}

// Quantisation by 8·step with rounding to nearest, halves away from zero, done
// as an exact multiply and shift: for d = 8·step, l = bits of d − 1,
// s = 15 + l and m = ceil(2^s / d), floor(n·m / 2^s) = floor(n / d) for every
// n below 2^15 (Granlund and Montgomery), and n = |value| + d/2 stays below
// 2^15 because the DCT's values stay within ±8·1024 plus rounding.
struct Recip {
    std::uint32_t half[64];
    std::uint32_t mul[64];
    std::uint32_t shift[64];
};

inline Recip recipFor(const std::uint8_t* steps) {
    Recip r{};
    for (int k = 0; k < 64; ++k) {
        std::uint32_t d = 8u * steps[k];
        std::uint32_t l = 32 - __builtin_clz(d - 1);
        std::uint32_t s = 15 + l;
        r.half[k] = d / 2;
        r.mul[k] = std::uint32_t(((std::uint64_t(1) << s) + d - 1) / d);
        r.shift[k] = s;
    }
    return r;
}

DCJPEG_KERNEL void quantise(std::int32_t* __restrict z, const Recip& rq) {
    for (int k = 0; k < 64; ++k) {
        std::int32_t v = z[k];
        std::uint32_t a = std::uint32_t(v < 0 ? -v : v);
        std::uint32_t q = ((a + rq.half[k]) * rq.mul[k]) >> rq.shift[k];
        z[k] = v < 0 ? -std::int32_t(q) : std::int32_t(q);
    }
}

// Bit k set when z[k] is not zero.
DCJPEG_KERNEL std::uint64_t nonZeroMask(const std::int32_t* z) {
    std::uint8_t nz[64];
    for (int k = 0; k < 64; ++k)
        nz[k] = z[k] != 0;
    std::uint64_t mask = 0;
    if constexpr (std::endian::native != std::endian::little) {
        for (int k = 0; k < 64; ++k)
            mask |= std::uint64_t(nz[k]) << k;
        return mask;
    }
    for (int g = 0; g < 8; ++g) {
        std::uint64_t x;
        std::memcpy(&x, nz + 8 * g, 8);
        // Gathers the low bit of each byte into the top byte (little-endian load).
        mask |= ((x * 0x0102040810204080ull) >> 56) << (8 * g);
    }
    return mask;
}

// a / b rounded to nearest, halves away from zero (b > 0).
// quantise computes the same with b = 8·step; kept as the reference.
inline std::int32_t divForTests(std::int32_t a, std::int32_t b) {
    if (a >= 0) return (a + (b >> 1)) / b;
    return -(((b >> 1) - a) / b);
}

}  // namespace dcjpeg::kernel
