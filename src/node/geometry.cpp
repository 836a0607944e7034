/*
 * Turns monitor bounds, fractions and relative steps into rectangles and pixels kept in range.
 * Right and bottom edges are exclusive throughout, so clamping stops one short of them. MoveTarget
 * limits a stray point to a monitor first and to the screen last.
 */
#include "node/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace node {

Rect BoundingBox(const std::vector<Monitor>& monitors) {
    Rect box;
    for (const Monitor& m : monitors) {
        const Rect& r = m.Bounds;
        if (r.Empty()) continue;
        // An empty box is replaced, not widened, so its own edges never count: a lone monitor
        // spanning 1920 to 3840 keeps 1920 as Left.
        if (box.Empty()) {
            box = r;
            continue;
        }
        box.Left = std::min(box.Left, r.Left);
        box.Top = std::min(box.Top, r.Top);
        box.Right = std::max(box.Right, r.Right);
        box.Bottom = std::max(box.Bottom, r.Bottom);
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
    return x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
}

double clampFraction(double f) {
    // NaN compares false with everything, so without its own test it would pass through min and
    // reach an undefined cast to int.
    if (std::isnan(f) || f < 0) return 0;
    return std::min(f, 1.0);
}

}  // namespace

Point PointIn(const Rect& r, double fx, double fy) {
    if (r.Empty()) return {r.Left, r.Top};
    fx = clampFraction(fx);
    fy = clampFraction(fy);
    int x = r.Left + static_cast<int>(std::trunc(fx * r.Width()));
    int y = r.Top + static_cast<int>(std::trunc(fy * r.Height()));
    // Fraction 1 lands on the exclusive edge: between 100 and 300 it gives 300, held to 299.
    return {std::min(x, r.Right - 1), std::min(y, r.Bottom - 1)};
}

Point MoveTarget(const std::vector<Monitor>& monitors, const Rect& screen, Point base, int dx,
                 int dy) {
    std::int64_t x = std::int64_t{base.X} + dx;
    std::int64_t y = std::int64_t{base.Y} + dy;
    const bool landed = std::any_of(monitors.begin(), monitors.end(),
                                    [&](const Monitor& m) { return holds(m.Bounds, x, y); });
    if (!landed) {
        // With one monitor from 0 to 1920, base 1900 and step 50 give 1950, pulled back to 1919. A
        // base on no monitor leaves only the screen limit.
        for (const Monitor& m : monitors) {
            if (!holds(m.Bounds, base.X, base.Y)) continue;
            x = clampInside(x, m.Bounds.Left, m.Bounds.Right);
            y = clampInside(y, m.Bounds.Top, m.Bounds.Bottom);
            break;
        }
    }
    // Inside the screen, both values fit in int again.
    return {static_cast<int>(clampInside(x, screen.Left, screen.Right)),
            static_cast<int>(clampInside(y, screen.Top, screen.Bottom))};
}

}  // namespace node
