/*
 * Translates X cursor names into the cursor kinds the viewer knows. A constant table pairs names
 * with kinds, several names often sharing one kind, and a single lookup function scans it, falling
 * back to the arrow. No state is kept between calls.
 */
#include "host/cursorkind.h"

#include <array>
#include <utility>

#include "node/displayctl.h"

namespace host {

namespace {

// The name is a view that owns no characters. The table's entries view string literals, which live
// as long as the program, so a new entry must also refer to storage of that kind.
struct Named {
    std::string_view name;
    std::uint16_t kind;
};

// The shapes the viewer can show. Open and closed hands stand for moving
// things, as the move cursor does; "progress" (busy but clickable) shows as
// the wait cursor.
constexpr std::array kNames{
    Named{"left_ptr", node::kCursorArrow},
    Named{"default", node::kCursorArrow},
    Named{"arrow", node::kCursorArrow},
    Named{"top_left_arrow", node::kCursorArrow},
    Named{"xterm", node::kCursorIBeam},
    Named{"text", node::kCursorIBeam},
    Named{"ibeam", node::kCursorIBeam},
    Named{"vertical-text", node::kCursorIBeam},
    Named{"watch", node::kCursorWait},
    Named{"wait", node::kCursorWait},
    Named{"progress", node::kCursorWait},
    Named{"left_ptr_watch", node::kCursorWait},
    Named{"crosshair", node::kCursorCross},
    Named{"cross", node::kCursorCross},
    Named{"tcross", node::kCursorCross},
    Named{"sb_h_double_arrow", node::kCursorSizeWE},
    Named{"h_double_arrow", node::kCursorSizeWE},
    Named{"ew-resize", node::kCursorSizeWE},
    Named{"col-resize", node::kCursorSizeWE},
    Named{"size_hor", node::kCursorSizeWE},
    Named{"left_side", node::kCursorSizeWE},
    Named{"right_side", node::kCursorSizeWE},
    Named{"e-resize", node::kCursorSizeWE},
    Named{"w-resize", node::kCursorSizeWE},
    Named{"sb_v_double_arrow", node::kCursorSizeNS},
    Named{"v_double_arrow", node::kCursorSizeNS},
    Named{"ns-resize", node::kCursorSizeNS},
    Named{"row-resize", node::kCursorSizeNS},
    Named{"size_ver", node::kCursorSizeNS},
    Named{"top_side", node::kCursorSizeNS},
    Named{"bottom_side", node::kCursorSizeNS},
    Named{"n-resize", node::kCursorSizeNS},
    Named{"s-resize", node::kCursorSizeNS},
    Named{"fleur", node::kCursorSizeAll},
    Named{"move", node::kCursorSizeAll},
    Named{"all-scroll", node::kCursorSizeAll},
    Named{"size_all", node::kCursorSizeAll},
    Named{"grab", node::kCursorSizeAll},
    Named{"grabbing", node::kCursorSizeAll},
    Named{"openhand", node::kCursorSizeAll},
    Named{"closedhand", node::kCursorSizeAll},
    Named{"not-allowed", node::kCursorNo},
    Named{"no-drop", node::kCursorNo},
    Named{"crossed_circle", node::kCursorNo},
    Named{"forbidden", node::kCursorNo},
    Named{"hand2", node::kCursorHand},
    Named{"pointer", node::kCursorHand},
    Named{"pointing_hand", node::kCursorHand},
    Named{"hand", node::kCursorHand},
};

}  // namespace

// Names are compared whole and case-sensitively, so "text" gives the I-beam while "Text" gives the
// arrow. A linear scan is enough for a table this short.
std::uint16_t CursorKindForName(std::string_view name) {
    for (const Named& n : kNames) {
        // The first match wins, so if a name were listed twice, the later entry would have no
        // effect.
        if (n.name == name) return n.kind;
    }
    // Unlisted names end here, and so does an empty one. The table has no diagonal shapes, for
    // example, so "nw-resize" is shown as an arrow. Callers cannot tell this fallback from a real
    // arrow.
    return node::kCursorArrow;
}

}  // namespace host
