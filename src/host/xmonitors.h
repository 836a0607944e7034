// The monitor list of an X display. Private to src/host: includes Xlib.
#pragma once

// Before Xlib, which defines Status as a macro.
#include "base/error.h"

#include <X11/Xlib.h>

#include <vector>

#include <string>

#include "grab/x11own.h"
#include "node/geometry.h"

namespace host {

// At most this many monitors are listed.
inline constexpr int kMaxMonitors = 16;

// The monitors of the default screen in the capture's display order (primary
// first, then by left edge, then by top edge, among the first 16 RandR
// lists), so that monitor indices mean the same to both. Bounds are in
// root-window coordinates; Scale is 1; a monitor without a name is
// "Экран N" with its 1-based place in RandR's list. The caller serialises use
// of the connection.
std::vector<node::Monitor> ReadMonitors(::Display* dpy);

// Opens a connection of the back-end's own to the display named name (empty:
// the one DISPLAY names).
base::Result<grab::DisplayPtr> OpenDisplay(const std::string& name);

}  // namespace host
