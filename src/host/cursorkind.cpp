#include "host/cursorkind.h"

#include <array>
#include <utility>

#include "host/display.h"

namespace host {

namespace {

struct Named {
    std::string_view name;
    std::uint16_t kind;
};

// The shapes the viewer can show. Open and closed hands stand for moving
// things, as the move cursor does; "progress" (busy but clickable) shows as
// the wait cursor.
constexpr std::array kNames{
    Named{"left_ptr", kCursorArrow},
    Named{"default", kCursorArrow},
    Named{"arrow", kCursorArrow},
    Named{"top_left_arrow", kCursorArrow},
    Named{"xterm", kCursorIBeam},
    Named{"text", kCursorIBeam},
    Named{"ibeam", kCursorIBeam},
    Named{"vertical-text", kCursorIBeam},
    Named{"watch", kCursorWait},
    Named{"wait", kCursorWait},
    Named{"progress", kCursorWait},
    Named{"left_ptr_watch", kCursorWait},
    Named{"crosshair", kCursorCross},
    Named{"cross", kCursorCross},
    Named{"tcross", kCursorCross},
    Named{"sb_h_double_arrow", kCursorSizeWE},
    Named{"h_double_arrow", kCursorSizeWE},
    Named{"ew-resize", kCursorSizeWE},
    Named{"col-resize", kCursorSizeWE},
    Named{"size_hor", kCursorSizeWE},
    Named{"left_side", kCursorSizeWE},
    Named{"right_side", kCursorSizeWE},
    Named{"e-resize", kCursorSizeWE},
    Named{"w-resize", kCursorSizeWE},
    Named{"sb_v_double_arrow", kCursorSizeNS},
    Named{"v_double_arrow", kCursorSizeNS},
    Named{"ns-resize", kCursorSizeNS},
    Named{"row-resize", kCursorSizeNS},
    Named{"size_ver", kCursorSizeNS},
    Named{"top_side", kCursorSizeNS},
    Named{"bottom_side", kCursorSizeNS},
    Named{"n-resize", kCursorSizeNS},
    Named{"s-resize", kCursorSizeNS},
    Named{"fleur", kCursorSizeAll},
    Named{"move", kCursorSizeAll},
    Named{"all-scroll", kCursorSizeAll},
    Named{"size_all", kCursorSizeAll},
    Named{"grab", kCursorSizeAll},
    Named{"grabbing", kCursorSizeAll},
    Named{"openhand", kCursorSizeAll},
    Named{"closedhand", kCursorSizeAll},
    Named{"not-allowed", kCursorNo},
    Named{"no-drop", kCursorNo},
    Named{"crossed_circle", kCursorNo},
    Named{"forbidden", kCursorNo},
    Named{"hand2", kCursorHand},
    Named{"pointer", kCursorHand},
    Named{"pointing_hand", kCursorHand},
    Named{"hand", kCursorHand},
};

}  // namespace

std::uint16_t CursorKindForName(std::string_view name) {
    for (const Named& n : kNames) {
        if (n.name == name) return n.kind;
    }
    return kCursorArrow;
}

}  // namespace host
