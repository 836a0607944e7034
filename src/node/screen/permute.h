// The BGRA to RGBA pixel permutation the JPEG path needs.
#pragma once

#include <cstdint>
#include <span>

namespace node {

// Rewrites w x h pixels: bytes B, G, R, A of src become R, G, B, 255 in dst.
// Does nothing when w or h is not positive or when either buffer is too short
// for its stride; bytes of a row past its first 4*w are not touched.
void BGRAToRGBA(std::span<std::uint8_t> dst, int dstStride, std::span<const std::uint8_t> src,
                int srcStride, int w, int h);

// The unchecked permutation under BGRAToRGBA; both buffers must hold h rows of
// their stride (the last row at least 4*w bytes).
void zmPermuteBGRA(std::uint8_t* dst, int dstStride, const std::uint8_t* src, int srcStride, int w,
                   int h);

}  // namespace node
