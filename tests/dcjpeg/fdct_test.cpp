// The fixed-point forward DCT and the quantiser.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "dcjpeg/fdct.h"
#include "dcjpeg/kernels.h"
#include "dcjpeg/reference.h"

namespace {

// Eight times the standard's FDCT of the level-shifted block, in floating point.
void floatFdct8(const std::int32_t* in, double* out) {
    for (int v = 0; v < 8; ++v) {
        for (int u = 0; u < 8; ++u) {
            double s = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    s += (in[8 * y + x] - 128) * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                         std::cos((2 * y + 1) * v * std::numbers::pi / 16);
            const double cu = u == 0 ? std::numbers::sqrt2 / 2 : 1,
                         cv = v == 0 ? std::numbers::sqrt2 / 2 : 1;
            // For a flat block of zeros s is 64·(−128) = −8192 and cu·cv is 1/2, so the factor
            // 8·0.25·1/2 = 1 leaves the DC at −8192, the same scale the integer code uses.
            out[8 * v + u] = 8 * 0.25 * cu * cv * s;
        }
    }
}

TEST(Fdct, MatchesTheLiteralPassesAndTheTrueDCT) {
    std::mt19937 rng(3);
    double worst = 0;
    for (int n = 0; n < 5000; ++n) {
        std::int32_t a[64], b[64];
        // The three modes are full-range noise, blocks of only 0 and 255, and low-contrast values
        // from 100 to 115.
        const int mode = n % 3;
        for (int i = 0; i < 64; ++i) {
            a[i] = mode == 0   ? int(rng() & 255)
                   : mode == 1 ? ((rng() & 1) ? 255 : 0)
                               : int(100 + (rng() & 15));
            b[i] = a[i];
        }
        double f[64];
        // The float version reads a, so it has to run before fdctForTests overwrites that array
        // with coefficients.
        floatFdct8(a, f);
        dcjpeg::fdctForTests(a);
        reftest::RefFdct(b);
        for (int i = 0; i < 64; ++i) {
            // The two integer versions must agree exactly; only the comparison with floating point
            // gets a tolerance.
            ASSERT_EQ(a[i], b[i]) << "block " << n << " coefficient " << i;
            worst = std::max(worst, std::abs(a[i] - f[i]));
        }
    }
    EXPECT_LE(worst, 1.0);  // "within one unit"
}

TEST(Fdct, AllBlackAndAllWhiteBlocks) {
    std::int32_t b[64];
    for (auto& x : b)
        x = 0;
    dcjpeg::fdctForTests(b);
    EXPECT_EQ(b[0], -8192);
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(b[i], 0) << i;
    // Coefficients carry a factor of 8, so the divisor is 8 times the quantiser step: −8192/32 =
    // −256 for step 4, and −8192/8 = −1024 for step 1.
    EXPECT_EQ(dcjpeg::kernel::divForTests(b[0], 8 * 4), -256);
    EXPECT_EQ(dcjpeg::kernel::divForTests(b[0], 8 * 1), -1024);

    for (auto& x : b)
        x = 255;
    dcjpeg::fdctForTests(b);
    // White is 127 above the level shift, so the DC is 64·127 = 8128, slightly smaller in
    // magnitude than for black.
    EXPECT_EQ(b[0], 8128);
    for (int i = 1; i < 64; ++i)
        EXPECT_EQ(b[i], 0) << i;
}

TEST(Fdct, ExtremeSeparablePatternsStayInRange) {
    // Every block f(x, y) = 255·[bit x of a]·[bit y of b] and its complement;
    // under the sanitizers any signed overflow would trap.
    for (int a = 0; a < 256; ++a) {
        for (int c = 0; c < 256; ++c) {
            std::int32_t blk[64], inv[64];
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    blk[8 * y + x] = ((a >> x) & 1) && ((c >> y) & 1) ? 255 : 0;
                    inv[8 * y + x] = 255 - blk[8 * y + x];
                }
            dcjpeg::fdctForTests(blk);
            dcjpeg::fdctForTests(inv);
            for (int i = 0; i < 64; ++i) {
                // 8192 is the magnitude of the all-black DC, and no other pattern here may exceed
                // it.
                ASSERT_LE(std::abs(blk[i]), 8192);
                ASSERT_LE(std::abs(inv[i]), 8192);
            }
        }
    }
}

TEST(Quantise, TheMultiplyShiftEqualsDivForEveryStepAndValue) {
    // Every step 1..255 and every value whose magnitude plus half the divisor
    // stays below 2^15, far beyond the DCT's ±8192.
    for (int step = 1; step <= 255; ++step) {
        std::uint8_t steps[64];
        for (auto& s : steps)
            s = std::uint8_t(step);
        const auto rq = dcjpeg::kernel::recipFor(steps);
        // For step 255, d is 2040 and lim is 32767 − 1020 = 31747, so adding half the divisor
        // still stays below 2^15.
        const int d = 8 * step, lim = 32767 - d / 2;
        for (int base = -lim; base <= lim; base += 64) {
            std::int32_t z[64];
            // Consecutive blocks cover the range without gaps; the last one repeats lim once base
            // + k would pass it.
            for (int k = 0; k < 64; ++k)
                z[k] = std::min(base + k, lim);
            std::int32_t want[64];
            // The expected values are taken first because quantise replaces z in place.
            for (int k = 0; k < 64; ++k)
                want[k] = dcjpeg::kernel::divForTests(z[k], d);
            dcjpeg::kernel::quantise(z, rq);
            for (int k = 0; k < 64; ++k)
                ASSERT_EQ(z[k], want[k]) << "step " << step << " value " << base + k;
        }
    }
}

TEST(Quantise, DivRoundsHalvesAwayFromZero) {
    struct Case {
        int a, b, want;
    };
    // 12/8 = 1.5 rounds to 2 and −12/8 to −2, while 11/8 = 1.375 drops to 1; 100 is under half of
    // 2040, so it gives 0.
    const Case cases[] = {{0, 8, 0},  {3, 8, 0},    {4, 8, 1},  {-4, 8, -1},       {-3, 8, 0},
                          {12, 8, 2}, {-12, 8, -2}, {11, 8, 1}, {-8192, 32, -256}, {100, 2040, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(dcjpeg::kernel::divForTests(c.a, c.b), c.want) << c.a << "/" << c.b;
}

TEST(NonZeroMask, MarksEveryNonZeroPosition) {
    std::mt19937 rng(5);
    for (int n = 0; n < 2000; ++n) {
        std::int32_t z[64];
        std::uint64_t want = 0;
        for (int k = 0; k < 64; ++k) {
            // About two thirds of the entries are zero, and the random branch can also yield 0, so
            // the expected bit is set from the stored value.
            z[k] = (rng() % 3 == 0) ? int(rng() % 200) - 100 : 0;
            if (z[k] != 0) want |= std::uint64_t(1) << k;
        }
        ASSERT_EQ(dcjpeg::kernel::nonZeroMask(z), want);
    }
}

}  // namespace
