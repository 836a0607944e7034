/*
 * Cuts views and finds chroma samples by coordinate arithmetic alone, without copying pixels.
 */
#include "dcjpeg/image.h"

#include <algorithm>

namespace dcjpeg {

Gray Gray::SubImage(const base::Rect& r) const {
    base::Rect c = r.Intersect(Rect);
    // Tested before PixOffset, so a corner outside the picture never moves the pointer; an empty
    // cut has a null Pix.
    if (c.Empty()) return Gray{};
    return Gray{Pix + PixOffset(c.Left, c.Top), Stride, c};
}

RGBA RGBA::SubImage(const base::Rect& r) const {
    base::Rect c = r.Intersect(Rect);
    if (c.Empty()) return RGBA{};
    return RGBA{Pix + PixOffset(c.Left, c.Top), Stride, c};
}

namespace {

// Floor division, so that chroma positions stay right for negative coordinates.
int floorDiv(int a, int b) {
    int q = a / b;
    // C++ division truncates toward zero: -1 / 2 gives 0 with remainder -1, so q drops to -1.
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::ptrdiff_t YCbCr::COffset(int x, int y) const {
    int hx = 1, vy = 1;
    switch (Ratio) {
        case Subsample::R444:
            break;
        case Subsample::R422:
            hx = 2;
            break;
        case Subsample::R420:
            hx = 2;
            vy = 2;
            break;
        case Subsample::R440:
            vy = 2;
            break;
        case Subsample::R411:
            hx = 4;
            break;
        case Subsample::R410:
            hx = 4;
            vy = 2;
            break;
    }
    // Both terms are floored before subtracting, since the planes start at the corner's chroma
    // sample. With R420 and Left = -1, x = 0 gives 0 - (-1) = 1, the second sample.
    return std::ptrdiff_t(floorDiv(y, vy) - floorDiv(Rect.Top, vy)) * CStride +
           (floorDiv(x, hx) - floorDiv(Rect.Left, hx));
}

base::Rect Bounds(const Picture& m) {
    return std::visit([](const auto& p) { return p.Rect; }, m);
}

}  // namespace dcjpeg
