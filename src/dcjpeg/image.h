// The picture kinds the JPEG writer takes, as views over the caller's pixels.
//
// Every kind has a bounds rectangle (half-open) in picture coordinates, and
// its first pixel pointer addresses the pixel at the top-left corner, so a sub-picture is the same
// view moved and cut. The pixels are not owned and must stay valid while the view is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <variant>

#include "base/rect.h"

namespace dcjpeg {

// 8-bit gray: one byte per pixel.
struct Gray {
    const std::uint8_t* Pix = nullptr;
    std::ptrdiff_t Stride = 0;
    base::Rect Rect;

    std::ptrdiff_t PixOffset(int x, int y) const {
        return (y - Rect.Top) * Stride + (x - Rect.Left);
    }
    // The part of the picture inside r (cut to the bounds).
    Gray SubImage(const base::Rect& r) const;
};

// Four bytes per pixel: R, G, B, A.
struct RGBA {
    const std::uint8_t* Pix = nullptr;
    std::ptrdiff_t Stride = 0;
    base::Rect Rect;

    std::ptrdiff_t PixOffset(int x, int y) const {
        return (y - Rect.Top) * Stride + (x - Rect.Left) * 4;
    }
    RGBA SubImage(const base::Rect& r) const;
};

// Chroma subsampling of a planar YCbCr picture.
enum class Subsample { R444, R422, R420, R440, R411, R410 };

// Planar YCbCr: a full-size Y plane and Cb, Cr planes at Ratio. The chroma
// planes start at the chroma sample of the minimum corner.
struct YCbCr {
    const std::uint8_t* Y = nullptr;
    const std::uint8_t* Cb = nullptr;
    const std::uint8_t* Cr = nullptr;
    std::ptrdiff_t YStride = 0;
    std::ptrdiff_t CStride = 0;
    Subsample Ratio = Subsample::R444;
    base::Rect Rect;

    std::ptrdiff_t YOffset(int x, int y) const {
        return (y - Rect.Top) * YStride + (x - Rect.Left);
    }
    // Offset into Cb and Cr of the chroma sample of pixel (x, y).
    std::ptrdiff_t COffset(int x, int y) const;
};

// A colour with 16 bits per channel, as the accessor of other pictures gives it.
struct Color16 {
    std::uint16_t R = 0, G = 0, B = 0, A = 0;
};

// Any other picture: bounds plus an accessor of one pixel's colour.
struct Image {
    base::Rect Rect;
    std::function<Color16(int x, int y)> At;
};

using Picture = std::variant<Gray, RGBA, YCbCr, Image>;

// The bounds of any picture kind.
base::Rect Bounds(const Picture& m);

}  // namespace dcjpeg
