/*
 * Reduces a list of changed rectangles to a few coarse ones and measures how much of the frame
 * they cover. MergeDirty builds an empty cell grid, MarkDirty scales the rectangles onto it, and
 * GridToRects reads the cells back as rectangles. The last two also work on a caller's own grid,
 * so several regions can be marked through different dst rectangles before one read-back. A
 * missing list means the whole frame, while an empty list from ClampRects means that nothing is
 * left.
 */
#include "node/screen/dirty.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace node {

namespace {

constexpr int kSnap = 16;
constexpr int kCell = 32;
constexpr std::size_t kMaxMerged = 24;

// 64-bit so that rounding up near the int32 limit cannot overflow.
std::int64_t floorTo(std::int64_t v, std::int64_t step) {
    // Division truncates toward zero, so a negative value with a remainder needs one step more: -5
    // with step 16 gives q 0 and must become -16.
    const std::int64_t q = v / step;
    return (v % step != 0 && v < 0) ? (q - 1) * step : q * step;
}

std::int64_t ceilTo(std::int64_t v, std::int64_t step) {
    // Here truncation already rounds negative values up (-17 gives -16), so only positive ones
    // need the extra step: 17 gives q 1 and becomes 32.
    const std::int64_t q = v / step;
    return (v % step != 0 && v > 0) ? (q + 1) * step : q * step;
}

bool gridFits(const std::vector<bool>& grid, int cols, int rows) {
    return cols > 0 && rows > 0 &&
           grid.size() >= static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
}

}  // namespace

void ClampRects(RectList& rects, int w, int h) {
    if (!rects) return;
    // kept never runs ahead of the element being read, so writing back into the same list cannot
    // overwrite an unread rectangle.
    std::size_t kept = 0;
    for (const Rect& in : *rects) {
        if (in.Empty()) continue;
        Rect r;
        r.Left = static_cast<std::int32_t>(std::max<std::int64_t>(floorTo(in.Left, kSnap), 0));
        r.Top = static_cast<std::int32_t>(std::max<std::int64_t>(floorTo(in.Top, kSnap), 0));
        // The frame edge wins over the grid: with w 100, a Right of 90 becomes 96, but 98 rounds
        // to 112 and is cut to 100.
        r.Right = static_cast<std::int32_t>(std::min<std::int64_t>(ceilTo(in.Right, kSnap), w));
        r.Bottom = static_cast<std::int32_t>(std::min<std::int64_t>(ceilTo(in.Bottom, kSnap), h));
        if (r.Empty()) continue;
        (*rects)[kept++] = r;
    }
    rects->resize(kept);
}

RectList MergeDirty(const std::vector<Rect>& rects, int srcW, int srcH, int w, int h) {
    if (rects.empty()) return std::nullopt;
    // Rounding up gives a partial last column its own cell: w 100 makes 4 columns, the last
    // covering pixels 96 to 99.
    const int cols = (w + kCell - 1) / kCell;
    const int rows = (h + kCell - 1) / kCell;
    if (cols <= 0 || rows <= 0) return std::nullopt;
    std::vector<bool> grid(static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows));
    MarkDirty(grid, cols, rows, rects, srcW, srcH, Rect{0, 0, w, h});
    return GridToRects(grid, cols, rows, w, h);
}

void MarkDirty(std::vector<bool>& grid, int cols, int rows, const std::vector<Rect>& rects,
               int srcW, int srcH, Rect dst) {
    const std::int64_t dw = std::int64_t{dst.Right} - dst.Left;
    const std::int64_t dh = std::int64_t{dst.Bottom} - dst.Top;
    if (dw <= 0 || dh <= 0 || srcW <= 0 || srcH <= 0 || !gridFits(grid, cols, rows)) return;
    for (const Rect& r : rects) {
        // Starts round down and ends round up, so no partly covered pixel is lost. Scaling 1920 to
        // 1280 with dst at 0 turns 100..101 into 66..68. The 64-bit dw and dh also make these
        // products 64-bit.
        const std::int64_t x0 = r.Left * dw / srcW + dst.Left;
        const std::int64_t y0 = r.Top * dh / srcH + dst.Top;
        const std::int64_t x1 = (r.Right * dw + srcW - 1) / srcW + dst.Left;
        const std::int64_t y1 = (r.Bottom * dh + srcH - 1) / srcH + dst.Top;
        // The end cell comes from the exclusive end, so a rectangle ending on a
        // cell boundary also marks the next cell.
        const std::int64_t cy0 = std::max<std::int64_t>(0, y0 / kCell);
        const std::int64_t cy1 = std::min<std::int64_t>(y1 / kCell, rows - 1);
        const std::int64_t cx0 = std::max<std::int64_t>(0, x0 / kCell);
        // The limit is the grid, not dst. A rectangle wholly beyond the last column gets cx0 above
        // cx1, and the loop marks nothing.
        const std::int64_t cx1 = std::min<std::int64_t>(x1 / kCell, cols - 1);
        for (std::int64_t cy = cy0; cy <= cy1; ++cy) {
            for (std::int64_t cx = cx0; cx <= cx1; ++cx) {
                grid[static_cast<std::size_t>(cy * cols + cx)] = true;
            }
        }
    }
}

RectList GridToRects(const std::vector<bool>& grid, int cols, int rows, int w, int h) {
    if (!gridFits(grid, cols, rows)) return std::nullopt;
    std::vector<Rect> out;
    std::int64_t marked = 0;
    for (int y = 0; y < rows; ++y) {
        int x = 0;
        while (x < cols) {
            if (!grid[static_cast<std::size_t>(y) * cols + x]) {
                ++x;
                continue;
            }
            const int x0 = x;
            while (x < cols && grid[static_cast<std::size_t>(y) * cols + x])
                ++x;
            // Counts cells before runs are joined, so the half-grid test below does not depend on
            // how they merge.
            marked += x - x0;
            const Rect r{kCell * x0, kCell * y, std::min(kCell * x, w),
                         std::min(kCell * (y + 1), h)};
            // Only the most recent rectangle grows downwards, so a run elsewhere
            // in between breaks the chain.
            if (!out.empty() && out.back().Bottom == r.Top && out.back().Left == r.Left &&
                out.back().Right == r.Right) {
                out.back().Bottom = r.Bottom;
            } else {
                out.push_back(r);
            }
        }
    }
    // In a 10 x 10 grid, 50 marked cells still give a list and 51 do not. An unmarked grid gives
    // no list either, which reads as a full change and not as none.
    if (marked == 0 || 2 * marked > std::int64_t{rows} * cols || out.size() > kMaxMerged) {
        return std::nullopt;
    }
    return out;
}

double DirtyFraction(const RectList& rects, int w, int h) {
    if (!rects) return 1.0;
    if (w <= 0 || h <= 0) return 0;
    double sum = 0;
    for (const Rect& r : *rects) {
        const std::int64_t rw = std::int64_t{r.Right} - r.Left;
        const std::int64_t rh = std::int64_t{r.Bottom} - r.Top;
        if (rw > 0 && rh > 0) sum += static_cast<double>(rw * rh);
    }
    // Overlapping rectangles are counted once for each, so the sum can exceed the frame and is
    // capped.
    return std::min(sum / (static_cast<double>(w) * h), 1.0);
}

}  // namespace node
