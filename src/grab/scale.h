// Pixel copies from a captured picture into a frame buffer: straight, or
// resampled to another size by area averaging. Alpha is written as 255: the
// screen is opaque, whatever the server leaves in the fourth byte.
#pragma once

#include <cstdint>
#include <vector>

#include "node/geometry.h"

namespace grab {

// Copies the pixels of r (clipped to w x h) between two pictures of the same
// size w x h.
void CopyOpaque(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride, int w,
                int h, node::Rect r);

// The smallest rectangle of a dstW x dstH picture holding every pixel that
// reads some pixel of r (on srcW x srcH) when scaled by Scaler; clipped.
node::Rect ScaleRectOut(node::Rect r, int srcW, int srcH, int dstW, int dstH);

// Area-average resampling from srcW x srcH to dstW x dstH: each destination
// pixel is the mean of the source area it covers. Build once per size pair.
class Scaler {
  public:
    Scaler(int srcW, int srcH, int dstW, int dstH);

    bool Fits(int srcW, int srcH, int dstW, int dstH) const {
        return srcW == srcW_ && srcH == srcH_ && dstW == dstW_ && dstH == dstH_;
    }

    // Writes the destination pixels of r (clipped to dstW x dstH).
    void Draw(const std::uint8_t* src, int srcStride, std::uint8_t* dst, int dstStride,
              node::Rect r) const;

  private:
    // Per destination column (or row): the first source index, the number of
    // taps and where their weights start; weights in 1/16384, summing to 16384.
    struct Taps {
        std::vector<int> first;
        std::vector<int> count;
        std::vector<int> at;
        std::vector<std::uint16_t> weight;
    };
    static Taps build(int src, int dst);

    int srcW_, srcH_, dstW_, dstH_;
    Taps x_, y_;
};

}  // namespace grab
