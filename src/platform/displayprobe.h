// The one look at the X display: what the permission rows and the self-test
// report, and whether a display server answers at all.
#pragma once

#include <chrono>
#include <string>

#include "node/platform/displaylook.h"

namespace platform {

// Whether the display DISPLAY names lets this program in, asked within limit
// on the calling thread as Xlib would connect (x11::AskSetup), without Xlib:
// a display that is not open is never handed to Xlib (nor to Qt's xcb), which
// would wait for it with no limit or print its refusal.
node::DisplayReach ReachDisplay(std::chrono::milliseconds limit);

// Why reach is not open, as a clause for a report line ("" when it is).
std::string Unreached(const node::DisplayReach& reach);

// Looks at the display DISPLAY names, on the calling thread. No DISPLAY, or a
// display that refuses the connection, is Unreached; one whose server does
// not reply to a new connection within how.Limit is Late. The limit covers
// the server's reply to the connection set-up (ReachDisplay): a server that
// replied and then stops answering holds the look, as it holds every Xlib
// client.
node::DisplayLook ProbeDisplay(const node::DisplayProbe& how);

}  // namespace platform
