// Monitors, the host's own cursor, lock state and display wake: what the
// command service, the screen service and the input back-end ask of the
// display back-end (host/x11display.h implements it).
#pragma once

#include <cstdint>
#include <vector>

#include "node/geometry.h"

namespace node {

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

}  // namespace node
