// Cutting screen rectangles into horizontal bands for the parallel JPEG
// encoder, and the choice between one whole picture and bands.
// Pure functions; any thread may call them.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "node/geometry.h"

namespace node {

// The sum of (Right − Left)·(Bottom − Top) over the list, each difference a
// signed 32-bit value, the products and the sum in 64 bits.
std::int64_t rectsArea(std::span<const node::Rect> rects);

// Cuts the rectangles into about `cores` pieces of similar area: each
// rectangle gets bands of a height that is a multiple of 16 rows counted from
// its own top (only its last band may be shorter). The list comes back as it
// is when it is empty, cores is below 2, its area is under 120000 pixels, or
// it already has at least `cores` rectangles.
std::vector<node::Rect> SplitForCores(std::span<const node::Rect> rects, int cores);

// The bands of a whole w×h frame (cores 8), or an empty list when the frame
// goes as one picture: when needWhole is set, when the viewer asked for
// acknowledgements without parts (ack set, parts unset), or when splitting
// gives fewer than 2 bands.
std::vector<node::Rect> WholeBands(int w, int h, bool ack, bool parts, bool needWhole);

}  // namespace node
