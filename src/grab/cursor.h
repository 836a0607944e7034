// Drawing the pointer into a captured picture.
#pragma once

#include <cstdint>
#include <span>

namespace grab {

// The pointer's picture: premultiplied ARGB words (alpha in the top byte), row
// by row, and where its top-left corner lands in the target picture.
struct CursorPicture {
    std::span<const std::uint32_t> argb;
    int w = 0;
    int h = 0;
    int x = 0;
    int y = 0;
};

// Blends the pointer over a w x h BGRA picture, clipped to it.
void DrawCursor(std::uint8_t* pixels, int stride, int w, int h, const CursorPicture& c);

}  // namespace grab
