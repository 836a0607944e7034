/*
 * Splits screen rectangles into horizontal bands that can be encoded side by side. WholeBands
 * treats the frame as one rectangle and passes it to SplitForCores, which uses rectsArea to give
 * each rectangle a share of the cores in proportion to its area. Nothing is kept between calls.
 */
#include "node/screen/wholebands.h"

#include <algorithm>

namespace node {

namespace {
constexpr std::int64_t kMinSplitArea = 120000;  // pixels
constexpr std::int64_t kBandUnit = 16;          // rows (one MCU)
constexpr int kCores = 8;                       // the pool's 7 workers plus the caller

// b − a as a signed 32-bit value, wrapping instead of overflowing, so that a
// reversed or extreme rectangle gives a defined (if odd) size.
std::int32_t diff32(std::int32_t a, std::int32_t b) {
    return std::int32_t(std::uint32_t(b) - std::uint32_t(a));
}
}  // namespace

std::int64_t rectsArea(std::span<const node::Rect> rects) {
    std::int64_t total = 0;
    for (const node::Rect& r : rects) {
        total += std::int64_t(diff32(r.Left, r.Right)) * diff32(r.Top, r.Bottom);
    }
    return total;
}

std::vector<node::Rect> SplitForCores(std::span<const node::Rect> rects, int cores) {
    std::vector<node::Rect> same(rects.begin(), rects.end());
    if (rects.empty() || cores < 2) return same;
    const std::int64_t total = rectsArea(rects);
    if (total < kMinSplitArea || std::int64_t(rects.size()) >= cores) return same;

    std::vector<node::Rect> out;
    out.reserve(rects.size() + std::size_t(cores));
    for (const node::Rect& r : rects) {
        const std::int64_t h = diff32(r.Top, r.Bottom);
        const std::int64_t area = std::int64_t(diff32(r.Left, r.Right)) * h;
        // Multiplied in 128 bits because an extreme rectangle's area can reach 2^62. The divisor
        // is at least kMinSplitArea here, so it is never zero.
        std::int64_t share = std::int64_t(static_cast<__int128>(area) * cores / total);
        if (share <= 0) share = 1;
        // A 1920×1080 frame for 8 cores has share 8: 1080 / 8 = 135 rows, rounded up to 144, so
        // seven bands of 144 rows and a last one of 72.
        std::int64_t step = (h + share - 1) / share;
        step = (step + kBandUnit - 1) / kBandUnit * kBandUnit;
        if (step < kBandUnit || step >= h) {
            out.push_back(r);
            continue;
        }
        // y is 64-bit so that y + step cannot overflow near the end of the 32-bit range.
        for (std::int64_t y = r.Top; y < r.Bottom; y += step) {
            out.push_back(node::Rect{r.Left, std::int32_t(y), r.Right,
                                     std::int32_t(std::min<std::int64_t>(y + step, r.Bottom))});
        }
    }
    return out;
}

std::vector<node::Rect> WholeBands(int w, int h, bool ack, bool parts, bool needWhole) {
    if (needWhole || (ack && !parts)) return {};
    const node::Rect whole{0, 0, w, h};
    std::vector<node::Rect> bands = SplitForCores(std::span<const node::Rect>(&whole, 1), kCores);
    if (bands.size() < 2) return {};
    return bands;
}

}  // namespace node
