// Xlib connections of the X11 back-ends: opening one, learning the extensions
// it will use, and what happens when its server goes away. Private to the
// X11 back-ends: includes Xlib.
#pragma once

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>

#include <string>

#include "x11/own.h"

namespace x11 {

// Opens a connection to the display named name (empty: the one DISPLAY
// names). When its server goes away the loss is logged and recorded (see
// Lost), and every later request on the connection fails at once; its owner
// closes it and may open a new one. The process goes on where libX11 lets a
// program outlive a lost connection (1.7 and later); with an older libX11 it
// ends, as Xlib ends it, once the loss is logged. A connection that uses any
// extension is opened here: the extension libraries share records between
// connections that only this opening (and DisplayCloser) makes safe for
// several threads.
base::Result<DisplayPtr> OpenDisplay(const std::string& name);

// Whether the server offers RandR, with its event and error bases. Asked
// through core Xlib first: libXrandr keeps (and never frees) its per-display
// state when asked on a server without RandR.
bool QueryRandR(Display* dpy, int& eventBase, int& errorBase);

// True once the server of a connection opened by OpenDisplay has gone away.
// Any thread.
bool Lost(Display* dpy);

}  // namespace x11
