// Geometry of changed rectangles: snapping to the 16-pixel grid, coarsening
// through a 32-pixel grid, and the changed-area fraction. Pure functions.
#pragma once

#include <optional>
#include <vector>

#include "node/geometry.h"

namespace node {

// A list of rectangles, or no list: the whole frame.
using RectList = std::optional<std::vector<Rect>>;

// Snaps each non-empty rectangle outwards to multiples of 16 within w x h and
// keeps those still non-empty, in input order, in the front of the caller's
// list, which is cut to them.
void ClampRects(RectList& rects, int w, int h);

// Coarsens rectangles measured on a srcW x srcH frame to 32 x 32 cells of a
// w x h frame. No list when the input is empty, when more than half the cells
// are marked, or when more than 24 rectangles result.
RectList MergeDirty(const std::vector<Rect>& rects, int srcW, int srcH, int w, int h);

// Marks the grid cells (cols x rows, row by row) that the rectangles cover once
// mapped from srcW x srcH into dst. A non-positive source size marks nothing.
void MarkDirty(std::vector<bool>& grid, int cols, int rows, const std::vector<Rect>& rects,
               int srcW, int srcH, Rect dst);

// Turns the marked cells of a cols x rows grid into rectangles of a w x h
// frame, or no list (see MergeDirty).
RectList GridToRects(const std::vector<bool>& grid, int cols, int rows, int w, int h);

// The share of a w x h frame the rectangles cover, 0..1; 1 for no list.
double DirtyFraction(const RectList& rects, int w, int h);

}  // namespace node
