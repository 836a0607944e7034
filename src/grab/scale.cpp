/*
 * Brings a captured picture to the frame size, repainting only the rectangle it is given.
 * CopyOpaque serves equal sizes; Scaler averages the source area under each destination pixel,
 * with weights computed once per axis by the constructor and read by Draw. ScaleRectOut turns a
 * source change into the destination rectangle to repaint, using the same coverage rule as the
 * weights.
 */
#include "grab/scale.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace grab {

namespace {

// Weight 1.0 in fixed point, 16384, which fits the 16-bit weight table even when one tap takes it
// all.
constexpr int kOne = 1 << 14;

// Built-in division rounds toward zero, so an inexact negative quotient is lowered by one: -7 / 2
// gives -4 here, not -3.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::int64_t ceilDiv(std::int64_t a, std::int64_t b) {
    return -floorDiv(-a, b);
}

}  // namespace

// Both pictures must be at least w x h, as r is clipped to that alone. The captured alpha is
// undefined, so it is forced to 255.
void CopyOpaque(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int w,
                int h, node::Rect r) {
    r = r.Intersect({0, 0, w, h});
    if (r.Empty()) return;
    const int n = r.Right - r.Left;
    for (int y = r.Top; y < r.Bottom; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * srcStride + 4 * r.Left;
        std::uint8_t* d = dst + static_cast<std::ptrdiff_t>(y) * dstStride + 4 * r.Left;
        for (int x = 0; x < n; ++x) {
            std::uint32_t p;
            // memcpy reads the pixel without needing four-byte alignment. On a little-endian
            // machine the mask below sets the fourth byte, alpha.
            std::memcpy(&p, s + 4 * x, 4);
            p |= 0xff000000u;
            std::memcpy(d + 4 * x, &p, 4);
        }
    }
}

// Rounds outward so that no destination pixel touching a changed source pixel is missed. From 1920
// to 1280 wide, source columns 100 to 103 become 66 to 69: 66.67 rounds down and 68.67 rounds up.
node::Rect ScaleRectOut(node::Rect r, int srcW, int srcH, int dstW, int dstH) {
    if (srcW <= 0 || srcH <= 0) return node::Rect{};
    // Destination pixel i covers source [i*src/dst, (i+1)*src/dst), so it reads
    // [a, b) exactly when i*src < b*dst and (i+1)*src > a*dst.
    node::Rect out;
    out.Left = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(floorDiv(std::int64_t{r.Left} * dstW, srcW), 0, dstW));
    out.Top = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(floorDiv(std::int64_t{r.Top} * dstH, srcH), 0, dstH));
    out.Right = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ceilDiv(std::int64_t{r.Right} * dstW, srcW), 0, dstW));
    out.Bottom = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(ceilDiv(std::int64_t{r.Bottom} * dstH, srcH), 0, dstH));
    return out;
}

// Lists, for each destination pixel, the source pixels it covers and their shares, which add up to
// exactly kOne. Shrinking 3 to 1 gives three overlaps of 1, each weighing (16384+1)/3 = 5461; the
// sum is 16383, so the first takes the missing 1 and becomes 5462. A non-positive size leaves the
// tables empty.
Scaler::Taps Scaler::build(int src, int dst) {
    Taps t;
    if (src <= 0 || dst <= 0) return t;
    t.first.resize(static_cast<std::size_t>(dst));
    t.count.resize(static_cast<std::size_t>(dst));
    t.at.resize(static_cast<std::size_t>(dst));
    // In units of 1/dst of a source pixel: source j spans [j*dst, (j+1)*dst),
    // destination i spans [i*src, (i+1)*src).
    for (int i = 0; i < dst; ++i) {
        const std::int64_t lo = std::int64_t{i} * src;
        const std::int64_t hi = lo + src;
        const int j0 = static_cast<int>(lo / dst);
        // Rounding up takes in a source pixel that is covered only in part; the cap keeps the
        // index inside the source.
        const int j1 = static_cast<int>(std::min<std::int64_t>(ceilDiv(hi, dst), src));
        t.first[i] = j0;
        t.count[i] = j1 - j0;
        // Weights of all pixels share one array; this is where pixel i's begin.
        t.at[i] = static_cast<int>(t.weight.size());
        int sum = 0;
        std::size_t big = t.weight.size();  // the largest tap so far
        for (int j = j0; j < j1; ++j) {
            const std::int64_t overlap = std::min<std::int64_t>(hi, std::int64_t{j + 1} * dst) -
                                         std::max<std::int64_t>(lo, std::int64_t{j} * dst);
            const int wgt = static_cast<int>((overlap * kOne + src / 2) / src);
            // On a tie the earlier tap stays the largest.
            if (j == j0 || wgt > t.weight[big]) big = t.weight.size();
            t.weight.push_back(static_cast<std::uint16_t>(wgt));
            sum += wgt;
        }
        // Rounding must not change the brightness: the largest tap takes the rest.
        t.weight[big] = static_cast<std::uint16_t>(t.weight[big] + (kOne - sum));
    }
    return t;
}

Scaler::Scaler(int srcW, int srcH, int dstW, int dstH)
    : srcW_(srcW),
      srcH_(srcH),
      dstW_(dstW),
      dstH_(dstH),
      x_(build(srcW, dstW)),
      y_(build(srcH, dstH)) {}

void Scaler::Draw(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
                  node::Rect r) const {
    // Empty tables mean that some size was not positive, so there is nothing to draw.
    if (x_.first.empty() || y_.first.empty()) return;
    // r is in destination pixels, as ScaleRectOut returns it.
    r = r.Intersect({0, 0, dstW_, dstH_});
    if (r.Empty()) return;
    for (int y = r.Top; y < r.Bottom; ++y) {
        const int fy = y_.first[y];
        const int ny = y_.count[y];
        const std::uint16_t* wy = &y_.weight[y_.at[y]];
        std::uint8_t* out = dst + static_cast<std::ptrdiff_t>(y) * dstStride;
        for (int x = r.Left; x < r.Right; ++x) {
            const int fx = x_.first[x];
            const int nx = x_.count[x];
            const std::uint16_t* wx = &x_.weight[x_.at[x]];
            std::uint32_t b = 0, g = 0, rd = 0;
            for (int ky = 0; ky < ny; ++ky) {
                const std::uint8_t* row =
                    src + static_cast<std::ptrdiff_t>(fy + ky) * srcStride + 4 * fx;
                std::uint32_t hb = 0, hg = 0, hr = 0;
                for (int kx = 0; kx < nx; ++kx) {
                    // Weights sum to 16384, so a row's total is at most 255 * 16384 = 4177920.
                    hb += std::uint32_t{wx[kx]} * row[4 * kx];
                    hg += std::uint32_t{wx[kx]} * row[4 * kx + 1];
                    hr += std::uint32_t{wx[kx]} * row[4 * kx + 2];
                }
                // Down to 1/128 so that the second pass fits 32 bits.
                b += wy[ky] * ((hb + 64) >> 7);
                g += wy[ky] * ((hg + 64) >> 7);
                rd += wy[ky] * ((hr + 64) >> 7);
            }
            std::uint8_t* p = out + 4 * x;
            // 14 bits of weight per pass less the 7 dropped between them leave 21, and adding 1 <<
            // 20 rounds to nearest. White stays white: 4177920 becomes 32640, times 16384 is
            // 534773760, and the shift gives 255.
            p[0] = static_cast<std::uint8_t>((b + (1u << 20)) >> 21);
            p[1] = static_cast<std::uint8_t>((g + (1u << 20)) >> 21);
            p[2] = static_cast<std::uint8_t>((rd + (1u << 20)) >> 21);
            p[3] = 255;
        }
    }
}

}  // namespace grab
