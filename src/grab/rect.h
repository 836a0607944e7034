// A changed rectangle of a captured frame.
#pragma once

#include <cstdint>

namespace grab {

// Pixels of the captured frame, half-open: the column Right and the row Bottom
// are outside.
struct Rect {
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;

    bool Empty() const { return Left >= Right || Top >= Bottom; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace grab
