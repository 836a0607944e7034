/*
 * Works out where the picture lies in the window, in whole drawn pixels. Scale picks the factor
 * and Size turns it into a drawn size, on which SetZoom, Pan, Fraction and Place all build, so
 * callers must pass them the same view size for drawing and pointer mapping to agree. On each axis
 * a picture larger than the window is scrolled by its offset; otherwise it is centred and the
 * offset is held at 0.
 */
#include "view/viewport.h"

#include <algorithm>
#include <cmath>

namespace view {

namespace {

// The widest picture of the monitor's shape within budget pixels, at least 320.
std::int64_t capArea(std::int64_t budget, std::int64_t nativeW, std::int64_t nativeH) {
    // Solves x · x · nativeH / nativeW = budget. For 2500000 and 1920 × 1080 the root is cut to
    // 2108, and 2108 · 1185 = 2497980 fits; the loop steps down if rounding left x too large.
    auto x = static_cast<std::int64_t>(std::sqrt(
        static_cast<double>(budget) * static_cast<double>(nativeW) / static_cast<double>(nativeH)));
    while (x > 2 && x * (x * nativeH / nativeW) > budget)
        --x;
    return std::max<std::int64_t>(x, 320);
}

// The picture point under a window coordinate, in drawn pixels.
int pictureAt(int off, int at, int drawn, int view) {
    // 800 drawn pixels in a view of 1000 leave a margin of 100, so coordinate 150 is picture point
    // 50, and 40 gives -60, beside the picture.
    return drawn > view ? off + at : at - (view - drawn) / 2;
}

}  // namespace

std::size_t ZoomIndex(double zoom) {
    for (std::size_t i = 0; i < zoomLevels.size(); ++i) {
        if (zoomLevels[i].factor == zoom) return i;
    }
    return 0;
}

int FitWidthOn(int viewW, int viewH, int nativeW, int nativeH, bool lan) {
    if (nativeW <= 0 || nativeH <= 0 || viewH <= 0) return viewW & ~1;
    std::int64_t w =
        std::min<std::int64_t>(viewW, static_cast<std::int64_t>(viewH) * nativeW / nativeH);
    const std::int64_t budget = lan ? 8294400 : 2500000;
    // The monitor's width is applied after the floor of 320 in capArea, so a narrower monitor
    // still wins.
    w = std::min({w, capArea(budget, nativeW, nativeH), static_cast<std::int64_t>(nativeW)});
    return static_cast<int>(w & ~std::int64_t{1});
}

std::pair<int, int> FitPicture(int w, int h, double scale, int viewW, int viewH) {
    if (scale >= 1 && scale < 1.01 && viewW >= w && viewH >= h) return {w, h};
    return {static_cast<int>(w * scale), static_cast<int>(h * scale)};
}

double Viewport::Scale(int viewW, int viewH) const {
    if (Zoom > 0) return Zoom;
    if (W == 0 || H == 0) return 1;
    return std::min(static_cast<double>(viewW) / W, static_cast<double>(viewH) / H);
}

std::pair<int, int> Viewport::Size(int viewW, int viewH) const {
    return FitPicture(W, H, Scale(viewW, viewH), viewW, viewH);
}

void Viewport::ClampTo(int w, int h, int viewW, int viewH) {
    // The size test also keeps the upper bound from going negative, which std::clamp does not
    // allow.
    OffX = w <= viewW ? 0 : std::clamp(OffX, 0, w - viewW);
    OffY = h <= viewH ? 0 : std::clamp(OffY, 0, h - viewH);
}

void Viewport::SetZoom(double zoom, int ax, int ay, int viewW, int viewH) {
    if (W == 0 || H == 0) {
        Zoom = zoom;
        return;
    }
    const auto [w0, h0] = Size(viewW, viewH);
    const int px = pictureAt(OffX, ax, w0, viewW);
    const int py = pictureAt(OffY, ay, h0, viewH);
    Zoom = zoom;
    const auto [w1, h1] = Size(viewW, viewH);
    // The point was read at the old size and is now scaled to the new one. Going from 1000 to 2000
    // drawn pixels in a view of 1000 with the anchor at 500 gives 2000 · 500 / 1000 - 500 = 500.
    OffX = static_cast<int>(static_cast<double>(w1) * px / std::max(w0, 1)) - ax;
    OffY = static_cast<int>(static_cast<double>(h1) * py / std::max(h0, 1)) - ay;
    ClampTo(w1, h1, viewW, viewH);
}

bool Viewport::Pan(int dx, int dy, int viewW, int viewH) {
    const auto [w, h] = Size(viewW, viewH);
    if (w <= viewW && h <= viewH) return false;
    const int ox = OffX, oy = OffY;
    OffX += dx;
    OffY += dy;
    ClampTo(w, h, viewW, viewH);
    // Compared after clamping, so a push against an edge returns false.
    return OffX != ox || OffY != oy;
}

std::pair<double, double> Viewport::Fraction(int x, int y, int viewW, int viewH) const {
    const auto [w, h] = Size(viewW, viewH);
    const int px = pictureAt(OffX, x, w, viewW);
    const int py = pictureAt(OffY, y, h, viewH);
    return {static_cast<double>(px) / std::max(w, 1), static_cast<double>(py) / std::max(h, 1)};
}

Placement Viewport::Place(int viewW, int viewH) {
    const auto [w, h] = Size(viewW, viewH);
    ClampTo(w, h, viewW, viewH);
    // Has to mirror pictureAt, with the same margin and the offset negated, or pointer positions
    // would no longer match the drawn picture.
    const int x = w > viewW ? -OffX : (viewW - w) / 2;
    const int y = h > viewH ? -OffY : (viewH - h) / 2;
    return {x, y, w, h};
}

}  // namespace view
