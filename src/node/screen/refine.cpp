/*
 * Tracks the quality last sent for each cell of a grid and picks the worst cells for re-sending
 * within a byte budget. NoteWhole fills the grid and enables it, NoteSent updates parts of it, and
 * Forget disables it until the next whole frame. Batch only chooses rectangles; the caller must
 * report them through Sent, which raises their cells, sets the earliest time of the next batch and
 * adjusts the size estimate. A pass spans the batches from the first choice until no cell is
 * pending, and is then logged once.
 */
#include "node/screen/refine.h"

#include <algorithm>
#include <chrono>

#include "base/duration.h"
#include "base/log.h"

namespace node {
namespace {

using namespace std::chrono_literals;

constexpr int kCell = 32;
constexpr int kBelowWanted = 5;  // cells more than this below wantQ are refined
constexpr int kBand = 10;        // a batch takes cells up to this above the lowest
constexpr std::size_t kMaxRects = 12;
constexpr std::int64_t kBudgetNoEstimate = 49152;
constexpr std::int64_t kMinBudget = 2048;

}  // namespace

int clampQ(int q) {
    return std::clamp(q, 1, 100);
}

double refineRate(std::int64_t capacityBits) {
    if (capacityBits <= 0) return 0;
    return 0.2 * static_cast<double>(capacityBits) / 8;
}

std::int64_t refineBudget(std::int64_t capacityBits) {
    const double rate = refineRate(capacityBits);
    if (rate == 0) return kBudgetNoEstimate;
    // An estimate of 8,000,000 bits per second gives a rate of 200,000 bytes per second and a
    // budget of 10,000 bytes.
    return std::max(static_cast<std::int64_t>(0.05 * rate), kMinBudget);
}

// Partial cells at the right and bottom edges count as whole ones: 1920x1080 gives 60 columns and
// 34 rows, the last row only 24 pixels high.
Refiner::Refiner(int w, int h)
    : W_(w),
      H_(h),
      cols_(std::max(w, 0) / kCell + (std::max(w, 0) % kCell != 0)),
      rows_(std::max(h, 0) / kCell + (std::max(h, 0) % kCell != 0)),
      cells_(static_cast<std::size_t>(cols_) * static_cast<std::size_t>(rows_), 0) {}

void Refiner::NoteWhole(int q) {
    std::fill(cells_.begin(), cells_.end(), static_cast<std::uint8_t>(clampQ(q)));
    enabled_ = true;
}

void Refiner::NoteSent(std::span<const node::Rect> rects, int q) {
    if (!enabled_) return;
    const auto qq = static_cast<std::uint8_t>(clampQ(q));
    for (const node::Rect& r : rects) {
        const int left = std::max<int>(r.Left, 0);
        const int top = std::max<int>(r.Top, 0);
        const int right = std::min<int>(r.Right, W_);
        const int bottom = std::min<int>(r.Bottom, H_);
        if (left >= right || top >= bottom) continue;
        for (int cy = top / kCell; cy <= (bottom - 1) / kCell; cy++) {
            const int y0 = cy * kCell;
            const int y1 = std::min(y0 + kCell, H_);
            for (int cx = left / kCell; cx <= (right - 1) / kCell; cx++) {
                const int x0 = cx * kCell;
                const int x1 = std::min(x0 + kCell, W_);
                // Cell bounds are cut to the picture, so an edge cell counts as full once its
                // visible part is covered.
                const bool full = left <= x0 && top <= y0 && right >= x1 && bottom >= y1;
                std::uint8_t& cell = cells_[static_cast<std::size_t>(cy) * cols_ + cx];
                // At quality 60, a partly covered cell goes from 80 down to 60 but stays at 40 if
                // it was 40; a fully covered one becomes 60 either way.
                if (full || qq < cell) cell = qq;
            }
        }
    }
}

void Refiner::Forget() {
    // The old cell values may stay, since they are not used until NoteWhole has overwritten them
    // all.
    enabled_ = false;
    passStart_.reset();
}

bool Refiner::Pending(int wantQ) const {
    if (!enabled_) return false;
    // With wantQ 85 the threshold is 80: a cell at 79 is pending, one at 80 is not.
    const int threshold = wantQ - kBelowWanted;
    return std::any_of(cells_.begin(), cells_.end(), [&](std::uint8_t c) { return c < threshold; });
}

std::vector<node::Rect> Refiner::Batch(int wantQ, std::int64_t capacityBits, Time now) {
    std::vector<node::Rect> out;
    if (!enabled_ || (notBefore_ && now < *notBefore_)) return out;
    const std::int64_t budget = refineBudget(capacityBits);
    const int threshold = wantQ - kBelowWanted;

    std::optional<int> lowest;
    for (std::uint8_t c : cells_) {
        if (c < threshold && (!lowest || c < *lowest)) lowest = c;
    }
    if (!lowest) return out;

    // The budget is converted to whole cells of 1024 pixels: 10,000 bytes at 0.35 bytes per pixel
    // are 28,571 pixels, or 27 cells. At least one cell is allowed, so a tiny budget still makes
    // progress.
    std::int64_t allowance =
        static_cast<std::int64_t>(static_cast<double>(budget) / bytesPerPixel_) / 1024;
    allowance = std::max<std::int64_t>(allowance, 1);

    const auto qualifies = [&](int cx, int cy) {
        const int c = cells_[static_cast<std::size_t>(cy) * cols_ + cx];
        // With a lowest cell of 30, cells up to 40 join this batch and one at 45 waits until the
        // worst are done.
        return c < threshold && c <= *lowest + kBand;
    };
    bool full = false;  // a 13th rectangle was needed
    for (int cy = 0; cy < rows_ && allowance > 0 && !full; cy++) {
        int cx = 0;
        while (cx < cols_ && allowance > 0) {
            if (!qualifies(cx, cy)) {
                cx++;
                continue;
            }
            const int first = cx;
            while (cx < cols_ && allowance > 0 && qualifies(cx, cy)) {
                cx++;
                allowance--;
            }
            const node::Rect r{first * kCell, cy * kCell, std::min(cx * kCell, W_),
                               std::min((cy + 1) * kCell, H_)};
            // A run with the same left and right edges directly below the last rectangle extends
            // it, so a block of cells uses up one rectangle instead of one per row.
            if (!out.empty() && out.back().Left == r.Left && out.back().Right == r.Right &&
                out.back().Bottom == r.Top) {
                out.back().Bottom = r.Bottom;
            } else if (out.size() < kMaxRects) {
                out.push_back(r);
            } else {
                full = true;
                break;
            }
        }
    }

    // Only the first batch of a pass sets these; later batches add to the totals in Sent.
    if (!passStart_) {
        passStart_ = now;
        passBytes_ = 0;
        passPieces_ = 0;
        passLowest_ = *lowest;
        passQ_ = wantQ;
    }
    return out;
}

void Refiner::Sent(std::span<const node::Rect> rects, int q, std::int64_t bytes,
                   std::int64_t capacityBits, Time now) {
    const double rate = refineRate(capacityBits);
    // A batch of 10,000 bytes at 200,000 bytes per second holds the next one back for 50 ms.
    // Without an estimate notBefore_ is left as it was.
    if (rate > 0) {
        // The next batch waits until this one has drained at the refinement rate.
        notBefore_ = now + std::chrono::nanoseconds(
                               static_cast<std::int64_t>(static_cast<double>(bytes) / rate * 1e9));
    }
    std::int64_t pixels = 0;
    for (const node::Rect& r : rects) {
        pixels += static_cast<std::int64_t>(r.Right - r.Left) * (r.Bottom - r.Top);
    }
    if (pixels > 0 && bytes > 0) {
        // Averages the old estimate with this batch: 0.35 and 10,000 bytes over 20,480 pixels
        // (about 0.49) give about 0.42.
        bytesPerPixel_ =
            0.5 * bytesPerPixel_ + 0.5 * static_cast<double>(bytes) / static_cast<double>(pixels);
    }
    // Must come before Pending, which would otherwise still count the cells just sent.
    NoteSent(rects, q);
    passBytes_ += bytes;
    passPieces_ += static_cast<std::int64_t>(rects.size());
    if (Pending(q)) return;
    if (passStart_) {
        base::Logf(
            "Screen: %d KB in %d pieces re-sent at quality %d over %s - what had gone out at "
            "quality %d and up while the channel was busy",
            passBytes_ / 1024, passPieces_, passQ_,
            base::DurationText(RoundTo(now - *passStart_, 100ms)), passLowest_);
        passStart_.reset();
    }
}

}  // namespace node
