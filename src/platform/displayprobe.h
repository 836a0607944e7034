// The one look at the X display: what the permission rows and the self-test
// report, and whether a display server answers at all.
#pragma once

#include "node/platform/displaylook.h"

namespace platform {

// Looks at the display DISPLAY names, on the calling thread. No DISPLAY, or a
// display that refuses the connection, is Unreached; one whose server does
// not reply to a new connection within how.Limit is Late. The limit covers
// that first reply: a server that replied and then stops answering holds
// the look, as it holds every Xlib client.
node::DisplayLook ProbeDisplay(const node::DisplayProbe& how);

// A display server answers at DISPLAY. Qt's xcb platform ends the process
// when it cannot connect, so a program that can do without Qt asks first.
// Waits as long as the connection takes.
bool DisplayAnswers();

}  // namespace platform
