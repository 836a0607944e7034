// The monitors of an X display, in the one order the capture and the host's
// display list share.
#pragma once

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace x11 {

// One monitor in root-window pixels.
struct X11Monitor {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
    std::string Name;  // RandR's monitor name; empty for the whole-root fallback
    bool Primary = false;
};

// The active monitors of the default screen in the order RandR returns them
// (XRRGetMonitors); the root window as one primary monitor when RandR is
// missing, older than 1.5, or lists none. The caller serialises use of the
// connection.
std::vector<X11Monitor> X11Monitors(Display* dpy);

// At most this many monitors take part in the sorted front of the order.
inline constexpr int kSortedMonitors = 16;

// Puts monitors in display order, the order capture indices and the host's
// monitor list share: the first 16 as RandR lists them, sorted stably with the
// primary first, then by left edge, then by top edge; any further ones after
// them in RandR's order.
void DisplayOrder(std::vector<X11Monitor>& mons);

// At most this many monitors are listed.
inline constexpr int kMaxMonitors = 16;

// The monitors the host offers: the first kMaxMonitors monitors in display
// order, in root-window coordinates; a monitor without a name is "Экран N"
// with its 1-based place in RandR's list. Plain values, so that this layer
// knows nothing of the services' types (host/monitors.h makes them the
// display list). The caller serialises use of the connection.
std::vector<X11Monitor> OfferedMonitors(Display* dpy);

}  // namespace x11
