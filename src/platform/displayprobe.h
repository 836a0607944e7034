// The one look at the X display: what the permission rows and the self-test
// report, and whether a display server answers at all.
#pragma once

#include "node/platform/displaylook.h"

namespace platform {

// Looks at the display DISPLAY names, on a thread of its own, waiting at most
// how.Limit. No DISPLAY, or a display that refuses the connection, is
// Unreached; a display that does not answer in time is Late, and the thread,
// which keeps only its own data, ends when the connection does.
node::DisplayLook ProbeDisplay(const node::DisplayProbe& how);

// A display server answers at DISPLAY. Qt's xcb platform ends the process
// when it cannot connect, so a program that can do without Qt asks first.
// Waits as long as the connection takes.
bool DisplayAnswers();

}  // namespace platform
