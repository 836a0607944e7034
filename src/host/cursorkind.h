// Cursor kinds from X cursor names.
#pragma once

#include <cstdint>
#include <string_view>

namespace host {

// The cursor kind (one of the kCursor identifiers of node/displayctl.h) for
// the name a cursor theme gives its cursor (the XFixes cursor name: X
// cursor-font names such as "xterm" and "hand2", and CSS names such as "text"
// and "pointer"). The arrow for an empty or unknown name.
std::uint16_t CursorKindForName(std::string_view name);

}  // namespace host
