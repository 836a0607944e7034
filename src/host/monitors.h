// The display list of the host's display and input back-ends, in the order
// the capture's monitor indices follow.
#pragma once

#include <vector>

#include "node/geometry.h"

typedef struct _XDisplay Display;

namespace host {

// The monitors x11::OfferedMonitors lists, as the services see them: bounds
// in root-window coordinates, Scale 1. The caller serialises use of the
// connection.
std::vector<node::Monitor> DisplayMonitors(Display* dpy);

}  // namespace host
