// Plane geometry shared by the services and the platform back-ends: points
// and the monitor list. Pure values and functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/rect.h"

namespace node {

// A point in global display coordinates (points, origin at the top-left
// corner of the primary monitor), or a pixel of a frame.
struct Point {
    int X = 0;
    int Y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// Rectangles are base's: monitor bounds and frame parts are the same kind.
using base::Rect;

// One display.
struct Monitor {
    Rect Bounds;       // global display coordinates, in points
    std::string Name;  // the screen's name, or "Экран N" (1-based) without one
    bool Primary = false;
    double Scale = 1.0;  // pixels per point, always positive

    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// The union of all monitors' bounds; empty rectangles do not widen it.
Rect BoundingBox(const std::vector<Monitor>& monitors);

// The rectangle of monitor index, or for -1 the bounding box of all of them.
// None for an index out of range, and for -1 with no monitors.
std::optional<Rect> MonitorRect(const std::vector<Monitor>& monitors, int index);

// The point at fractions fx, fy (each clamped to [0, 1], NaN as 0) of r,
// kept inside r; an empty rectangle gives its top-left corner.
Point PointIn(const Rect& r, double fx, double fy);

// Where a relative move by (dx, dy) from base lands: base + (dx, dy) when a
// monitor holds that point, else that point kept inside the monitor that
// holds base; always inside screen (an empty screen gives its top-left
// corner). The steps come from viewers and may be anything: the sums are
// taken in 64 bits and clamped, so no step wraps around.
Point MoveTarget(const std::vector<Monitor>& monitors, const Rect& screen, Point base, int dx,
                 int dy);

}  // namespace node
