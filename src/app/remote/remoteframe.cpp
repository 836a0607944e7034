/*
 * Fits a remembered window frame to the screens attached now. The screen with the largest overlap
 * is chosen, then the frame is shrunk to that screen and shifted inside it; with no usable overlap
 * the default size is returned, marked as centred.
 */
#include "app/remote/remoteframe.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace app {

namespace {

// Saved places hold 64-bit numbers; an edge beyond the 32-bit range stops at its limit instead of
// wrapping to the other side.
std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

OpenFrame openFrame(const node::WinPlace& saved, const std::vector<base::Rect>& screens,
                    int defaultW, int defaultH) {
    const OpenFrame centre{true, {0, 0, defaultW, defaultH}};
    if (saved.W <= 0 || saved.H <= 0) return centre;
    const base::Rect frame{clamp32(saved.X), clamp32(saved.Y), clamp32(saved.X + saved.W),
                           clamp32(saved.Y + saved.H)};
    const base::Rect* best = nullptr;
    base::Rect bestPart{};
    std::int64_t bestArea = 0;
    for (const auto& s : screens) {
        const auto part = s.Intersect(frame);
        const std::int64_t area = std::int64_t{part.Width()} * part.Height();
        // Strictly greater: the first of two equal overlaps wins, and an empty one never picks a
        // screen.
        if (area > bestArea) {
            best = &s;
            bestPart = part;
            bestArea = area;
        }
    }
    // A sliver on a screen, or a screen no longer attached, would leave the
    // window out of reach.
    if (!best || bestPart.Width() < 240 || bestPart.Height() < 120) return centre;
    const int w = std::min(frame.Width(), best->Width());
    const int h = std::min(frame.Height(), best->Height());
    // On a screen from 0 to 1920, a frame 800 wide at 1500 moves to 1120.
    const int x = std::clamp(frame.Left, best->Left, best->Right - w);
    const int y = std::clamp(frame.Top, best->Top, best->Bottom - h);
    return {false, {x, y, x + w, y + h}};
}

}  // namespace app
