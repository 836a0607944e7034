// The geometry of the remote picture in the viewer's window: fitted to the
// window or at a fixed zoom with panning. Pure arithmetic; the window code
// owns the viewport and calls it under its own lock or on its own thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>

namespace view {

struct ZoomLevel {
    std::string_view label;  // the value the address book stores
    double factor;           // 0 = fit to the window
};

inline constexpr std::array<ZoomLevel, 5> zoomLevels{{
    {"По окну", 0},
    {"100 %", 1.0},
    {"150 %", 1.5},
    {"200 %", 2.0},
    {"300 %", 3.0},
}};

// The first level whose factor equals zoom exactly; 0 (fit) when none does.
std::size_t ZoomIndex(double zoom);

// The even stream width to ask for in fit mode: the width at which the
// picture fills the window's height, capped by the monitor's own width and by
// a pixel budget (3840 × 2160 on a LAN, 2.5 megapixels otherwise).
int FitWidthOn(int viewW, int viewH, int nativeW, int nativeH, bool lan);

// The drawn size at scale; a picture that almost fits at its own size
// (scale below 1.01) and fits the window is drawn unscaled.
std::pair<int, int> FitPicture(int w, int h, double scale, int viewW, int viewH);

struct Placement {
    int x, y, w, h;
    bool operator==(const Placement&) const = default;
};

struct Viewport {
    int W = 0, H = 0;        // the picture as received
    double Zoom = 0;         // 0 = fit, else the scale factor
    int OffX = 0, OffY = 0;  // scroll of a picture larger than the window, in drawn pixels

    double Scale(int viewW, int viewH) const;
    std::pair<int, int> Size(int viewW, int viewH) const;
    // Changes the zoom keeping the picture point under the anchor in place.
    void SetZoom(double zoom, int anchorX, int anchorY, int viewW, int viewH);
    // Whether either offset moved.
    bool Pan(int dx, int dy, int viewW, int viewH);
    // The window point as fractions of the picture; not clamped, so points
    // beside the picture give values below 0 or above 1.
    std::pair<double, double> Fraction(int x, int y, int viewW, int viewH) const;
    // Where to draw the picture; clamps the offsets first.
    Placement Place(int viewW, int viewH);
    void ClampTo(int w, int h, int viewW, int viewH);
};

}  // namespace view
