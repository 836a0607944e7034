// The permission self-test: whether the X server lets this program drive
// input and see the screens, for a person reading a terminal.
#pragma once

#include <string>

#include "node/platform/displaylook.h"
#include "node/platform/platform.h"

namespace app {

// The four report lines for a look that tried the display, the last without
// a line feed.
std::string selfTestLines(const node::DisplayLook& look);

// Tries the display (at most 10 s) and returns the four lines, a line feed
// and the shutdown line of the power back-end.
std::string selfTest(node::Platform& platform);

}  // namespace app
