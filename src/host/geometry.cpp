#include <algorithm>
#include <cmath>

#include "host/display.h"

namespace host {

Rect BoundingBox(const std::vector<Monitor>& monitors) {
    Rect box;
    for (const Monitor& m : monitors) {
        const Rect& r = m.Bounds;
        if (r.Empty()) continue;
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

double clampFraction(double f) {
    if (std::isnan(f) || f < 0) return 0;
    return std::min(f, 1.0);
}

}  // namespace

Point PointIn(const Rect& r, double fx, double fy) {
    if (r.Empty()) return r.Min;
    fx = clampFraction(fx);
    fy = clampFraction(fy);
    int x = r.Min.X + static_cast<int>(std::trunc(fx * r.Dx()));
    int y = r.Min.Y + static_cast<int>(std::trunc(fy * r.Dy()));
    return {std::min(x, r.Max.X - 1), std::min(y, r.Max.Y - 1)};
}

}  // namespace host
