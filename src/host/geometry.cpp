/*
 * Pure arithmetic on monitor rectangles: it joins bounds, picks a rectangle by index, and turns
 * fractions or relative steps into one pixel. Maximum edges are exclusive, so the last usable
 * coordinate is Max - 1. No state is kept between calls.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "host/display.h"

namespace host {

Rect BoundingBox(const std::vector<Monitor>& monitors) {
    Rect box;
    for (const Monitor& m : monitors) {
        const Rect& r = m.Bounds;
        if (r.Empty()) continue;
        // The first non-empty rectangle replaces the box instead of being merged with its initial
        // 0,0 corner; otherwise a lone monitor spanning 1920 to 3840 would give a box starting at
        // 0.
        if (box.Empty()) {
            box = r;
            continue;
        }
        box.Min.X = std::min(box.Min.X, r.Min.X);
        box.Min.Y = std::min(box.Min.Y, r.Min.Y);
        box.Max.X = std::max(box.Max.X, r.Max.X);
        box.Max.Y = std::max(box.Max.Y, r.Max.Y);
    }
    return box;
}

std::optional<Rect> MonitorRect(const std::vector<Monitor>& monitors, int index) {
    if (index == -1) {
        if (monitors.empty()) return std::nullopt;
        return BoundingBox(monitors);
    }
    if (index < 0 || static_cast<std::size_t>(index) >= monitors.size()) return std::nullopt;
    return monitors[static_cast<std::size_t>(index)].Bounds;
}

namespace {

// Clamps to [lo, hi - 1], the pixels of an edge range with exclusive end;
// lo for an empty range.
std::int64_t clampInside(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    if (hi <= lo) return lo;
    return std::clamp(v, lo, hi - 1);
}

bool holds(const Rect& r, std::int64_t x, std::int64_t y) {
    return x >= r.Min.X && x < r.Max.X && y >= r.Min.Y && y < r.Max.Y;
}

double clampFraction(double f) {
    if (std::isnan(f) || f < 0) return 0;
    return std::min(f, 1.0);
}

}  // namespace

Point PointIn(const Rect& r, double fx, double fy) {
    if (r.Empty()) return r.Min;
    fx = clampFraction(fx);
    fy = clampFraction(fy);
    // On a monitor 1920 wide starting at 0, fx 0.5 gives 960, while fx 1.0 gives 1920, one past
    // the edge, which the final min pulls back to 1919.
    int x = r.Min.X + static_cast<int>(std::trunc(fx * r.Dx()));
    int y = r.Min.Y + static_cast<int>(std::trunc(fy * r.Dy()));
    return {std::min(x, r.Max.X - 1), std::min(y, r.Max.Y - 1)};
}

Point MoveTarget(const std::vector<Monitor>& monitors, const Rect& screen, Point base, int dx,
                 int dy) {
    std::int64_t x = std::int64_t{base.X} + dx;
    std::int64_t y = std::int64_t{base.Y} + dy;
    const bool landed = std::any_of(monitors.begin(), monitors.end(),
                                    [&](const Monitor& m) { return holds(m.Bounds, x, y); });
    if (!landed) {
        // Example: from a base on a monitor spanning 0 to 1920, a step to x = 2500 that no monitor
        // holds stops at 1919. If no monitor holds base either, only the screen clamp below
        // applies.
        for (const Monitor& m : monitors) {
            if (!holds(m.Bounds, base.X, base.Y)) continue;
            x = clampInside(x, m.Bounds.Min.X, m.Bounds.Max.X);
            y = clampInside(y, m.Bounds.Min.Y, m.Bounds.Max.Y);
            break;
        }
    }
    // Inside the screen, both values fit in int again.
    return {static_cast<int>(clampInside(x, screen.Min.X, screen.Max.X)),
            static_cast<int>(clampInside(y, screen.Min.Y, screen.Max.Y))};
}

}  // namespace host
