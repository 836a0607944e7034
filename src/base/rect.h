// The one rectangle type: monitor bounds, damaged parts of a frame, parts of
// a picture to encode.
#pragma once

#include <algorithm>
#include <cstdint>

namespace base {

// A rectangle, half-open: the column Right and the row Bottom are outside.
struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    int Width() const { return Right - Left; }
    int Height() const { return Bottom - Top; }
    bool Empty() const { return Left >= Right || Top >= Bottom; }

    // The common part of both; the zero rectangle when they do not overlap,
    // so that every empty result compares equal.
    Rect Intersect(const Rect& o) const {
        const Rect r{std::max(Left, o.Left), std::max(Top, o.Top), std::min(Right, o.Right),
                     std::min(Bottom, o.Bottom)};
        return r.Empty() ? Rect{} : r;
    }

    // The same rectangle with its edges in order, for corners given either
    // way round.
    Rect Canon() const {
        return {std::min(Left, Right), std::min(Top, Bottom), std::max(Left, Right),
                std::max(Top, Bottom)};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace base
