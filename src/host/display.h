// Monitors, the host's own cursor, lock state and display wake: what the
// command service, the screen service and the input back-end ask of the
// display back-end. Also the geometry they share for placing the pointer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

// A point in global display coordinates (points, origin at the top-left
// corner of the primary monitor).
struct Point {
    int X = 0;
    int Y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle with exclusive maximum edges.
struct Rect {
    Point Min;
    Point Max;

    int Dx() const { return Max.X - Min.X; }
    int Dy() const { return Max.Y - Min.Y; }
    bool Empty() const { return Min.X >= Max.X || Min.Y >= Max.Y; }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// One display.
struct Monitor {
    Rect Bounds;       // global display coordinates, in points
    std::string Name;  // the screen's name, or "Экран N" (1-based) without one
    bool Primary = false;
    double Scale = 1.0;  // pixels per point, always positive

    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// Cursor kinds travel as Windows system cursor identifiers.
inline constexpr std::uint16_t kCursorArrow = 32512;    // IDC_ARROW; also "unknown shape"
inline constexpr std::uint16_t kCursorIBeam = 32513;    // IDC_IBEAM
inline constexpr std::uint16_t kCursorWait = 32514;     // IDC_WAIT
inline constexpr std::uint16_t kCursorCross = 32515;    // IDC_CROSS
inline constexpr std::uint16_t kCursorSizeWE = 32644;   // IDC_SIZEWE
inline constexpr std::uint16_t kCursorSizeNS = 32645;   // IDC_SIZENS
inline constexpr std::uint16_t kCursorSizeAll = 32646;  // IDC_SIZEALL
inline constexpr std::uint16_t kCursorNo = 32648;       // IDC_NO
inline constexpr std::uint16_t kCursorHand = 32649;     // IDC_HAND

// The cursor's kind and position.
struct CursorShot {
    std::uint16_t Kind = kCursorArrow;
    Point Pos;

    friend bool operator==(const CursorShot&, const CursorShot&) = default;
};

// The display back-end. Any thread may call any operation.
class Display {
  public:
    virtual ~Display() = default;

    // The cursor's kind and position. A hidden cursor is reported with the
    // last kind it had while visible (the arrow when none was seen yet).
    virtual CursorShot Cursor() = 0;
    // Keeps the display from sleeping while on is true. Callers pair each
    // true with a false; a back-end may count them, so that the first holder
    // to let go does not switch it off for the others.
    virtual void KeepAwake(bool on) = 0;
    // True while the session is locked or not the one on the console.
    // Answers may be cached for 300 ms.
    virtual bool Locked() = 0;
    // A fresh list: the primary monitor first, then by left edge, then by
    // top edge. Empty when the displays cannot be read.
    virtual std::vector<Monitor> Monitors() = 0;
    // Wakes a sleeping display and restarts the idle timer.
    virtual void Wake() = 0;
};

// The union of all monitors' bounds; empty rectangles do not widen it.
Rect BoundingBox(const std::vector<Monitor>& monitors);

// The rectangle of monitor index, or for -1 the bounding box of all of them.
// None for an index out of range, and for -1 with no monitors.
std::optional<Rect> MonitorRect(const std::vector<Monitor>& monitors, int index);

// The point at fractions fx, fy (each clamped to [0, 1], NaN as 0) of r,
// kept inside r; an empty rectangle gives its minimum corner.
Point PointIn(const Rect& r, double fx, double fy);

// Where a relative move by (dx, dy) from base lands: base + (dx, dy) when a
// monitor holds that point, else that point kept inside the monitor that
// holds base; always inside screen (an empty screen gives its minimum
// corner). The steps come from viewers and may be anything: the sums are
// taken in 64 bits and clamped, so no step wraps around.
Point MoveTarget(const std::vector<Monitor>& monitors, const Rect& screen, Point base, int dx,
                 int dy);

}  // namespace host
