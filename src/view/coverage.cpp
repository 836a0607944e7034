/*
 * Keeps one byte per pixel and a count of the undrawn ones. Reset sets up both, Add lowers the
 * count by the pixels it newly marks, and All frees the bytes when the count reaches zero or the
 * caller knows the picture is complete.
 */
#include "view/coverage.h"

#include <algorithm>
#include <cstring>

namespace view {

void Coverage::Reset(int w, int h) {
    w_ = std::max(w, 0);
    h_ = std::max(h, 0);
    left_ = static_cast<std::int64_t>(w_) * h_;
    whole_ = false;
    drawn_.assign(static_cast<std::size_t>(left_), 0);
}

void Coverage::Add(int x, int y, int w, int h) {
    if (whole_) return;
    // In 64 bits: a part's corner plus its size may pass the int range.
    const std::int64_t x0 = std::max<std::int64_t>(x, 0);
    const std::int64_t y0 = std::max<std::int64_t>(y, 0);
    const std::int64_t x1 = std::min<std::int64_t>(std::int64_t{x} + std::max(w, 0), w_);
    const std::int64_t y1 = std::min<std::int64_t>(std::int64_t{y} + std::max(h, 0), h_);
    // This also keeps a 0×0 picture from becoming whole here, although its count is already zero.
    if (x0 >= x1 || y0 >= y1) return;
    for (std::int64_t r = y0; r < y1; ++r) {
        std::uint8_t* row = drawn_.data() + r * w_;
        // Overlaps must not be subtracted twice: a run of 10 pixels with 4 already drawn takes 6
        // off left_.
        const auto fresh = std::count(row + x0, row + x1, std::uint8_t{0});
        if (fresh == 0) continue;
        std::memset(row + x0, 1, static_cast<std::size_t>(x1 - x0));
        left_ -= fresh;
    }
    if (left_ == 0) All();
}

void Coverage::All() {
    whole_ = true;
    left_ = 0;
    drawn_ = {};
}

}  // namespace view
