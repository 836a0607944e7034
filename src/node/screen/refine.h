// Refinement of low-quality cells: remembers, for every 32×32 cell of the
// stream picture, the JPEG quality at which the viewer last received it, and
// while the stream is idle and calm picks small batches of cells well below the
// wanted quality for re-sending, paced to a fifth of the estimated capacity.
//
// Only meaningful while JPEG is in use. One per stream, used only by the
// stream's thread; nothing is locked.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "node/clock.h"
#include "node/geometry.h"

namespace node {

class Refiner {
  public:
    // A w×h picture: all cells at 0, disabled until the first whole frame.
    Refiner(int w, int h);

    // A whole JPEG frame at quality q was sent.
    void NoteWhole(int q);

    // JPEG pictures covering these rectangles were sent at quality q. A cell
    // only partly covered keeps the lower of its quality and q.
    void NoteSent(std::span<const node::Rect> rects, int q);

    // The viewer's picture no longer matches the cells (H.264 took over, or a
    // notice was drawn). The open pass ends without a log line.
    void Forget();

    // Some cell is more than 5 below wantQ (and the cells are valid).
    bool Pending(int wantQ) const;

    // The rectangles to re-send now at wantQ, at most 12; empty when nothing is
    // due or the previous batch has not drained yet. capacityBits is the
    // congestion controller's estimate, 0 when there is none.
    std::vector<node::Rect> Batch(int wantQ, std::int64_t capacityBits, Time now);

    // A batch was encoded at quality q and sent as `bytes` bytes in all.
    void Sent(std::span<const node::Rect> rects, int q, std::int64_t bytes,
              std::int64_t capacityBits, Time now);

    int WForTests() const { return W_; }
    int HForTests() const { return H_; }

  private:
    int W_;
    int H_;
    int cols_;
    int rows_;
    std::vector<std::uint8_t> cells_;  // row by row
    bool enabled_ = false;
    double bytesPerPixel_ = 0.35;
    std::optional<Time> notBefore_;
    std::optional<Time> passStart_;
    std::int64_t passBytes_ = 0;
    std::int64_t passPieces_ = 0;
    int passLowest_ = 0;
    int passQ_ = 0;
};

// q limited to 1..100.
int clampQ(int q);

// Bytes per second refinement may use: a fifth of the capacity, 0 without an
// estimate.
double refineRate(std::int64_t capacityBits);

// Bytes one batch may take: what the refinement rate carries in 50 ms (at
// least 2 KiB), or 48 KiB without an estimate.
std::int64_t refineBudget(std::int64_t capacityBits);

}  // namespace node
