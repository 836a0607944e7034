// The monitor list of an X display. Private to src/host: includes Xlib.
#pragma once

// Before Xlib, which defines Status as a macro.
#include "base/error.h"

#include <X11/Xlib.h>

#include <vector>

#include "host/display.h"

namespace host {

// At most this many monitors are listed, the first ones RandR reports.
inline constexpr int kMaxMonitors = 16;

// The active RandR monitors of the default screen in root-window pixels,
// primary first, then by left edge, then by top edge. The root window as one
// primary monitor when RandR is missing, older than 1.5, or lists none.
// Bounds are in root-window coordinates; Scale is 1. The caller serialises
// use of the connection.
std::vector<Monitor> ReadMonitors(::Display* dpy);

// Whether the server has RandR. Asked with core Xlib first: libXrandr keeps
// (and leaks) per-display state when asked on a server without it.
bool HasRandR(::Display* dpy);

// The order above; stable, so equal monitors keep RandR's order.
void SortMonitors(std::vector<Monitor>& ms);

}  // namespace host
