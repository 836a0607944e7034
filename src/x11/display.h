// Opening X connections. Private to the X11 back-ends: includes Xlib.
#pragma once

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>

#include <string>

#include "x11/own.h"

namespace x11 {

// Opens a connection to the display named name (empty: the one DISPLAY
// names).
base::Result<DisplayPtr> OpenDisplay(const std::string& name);

}  // namespace x11
