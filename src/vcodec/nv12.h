// NV12 pictures (a full-resolution luma plane, then half-resolution rows of
// interleaved Cb, Cr pairs; BT.601 video range) and their conversions from
// and to 4-byte pixels. Large pictures are split by rows over convPool().
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/error.h"

namespace vcodec {

// A decoded picture. Stride (bytes per row of both planes) 0 means W;
// UVBase (offset of the chroma plane in Pix) 0 means Stride·H.
struct NV12Frame {
    std::vector<std::uint8_t> Pix;
    int W = 0;
    int H = 0;
    int Stride = 0;
    int UVBase = 0;

    // True only for a frame without pixels; W = 0 with pixels is not empty.
    bool Empty() const { return Pix.empty(); }
};

// Bytes an NV12 picture of w×h takes as the converters write it.
std::size_t NV12Size(int w, int h);

// Writes NV12 into dst from the first w columns of h BGRA rows stride bytes
// apart. The width must be even; with an odd height the last row carries no
// chroma. A src or dst too short for the picture is refused untouched.
base::Status BGRAToNV12(std::span<const std::uint8_t> src, int stride, std::span<std::uint8_t> dst,
                        int w, int h);

// Writes W·H BGRA pixels, W·4 bytes per row, alpha 255, into dst, which must
// hold them. A Pix that ends early leaves the pixels it cannot reach as they
// were.
base::Status NV12ToBGRA(const NV12Frame& f, std::span<std::uint8_t> dst);

// The common body: red at byte ri, green at 1, blue at bi, alpha at 3.
base::Status nv12ToRGB(const NV12Frame& f, std::span<std::uint8_t> dst, int ri, int bi);

}  // namespace vcodec
