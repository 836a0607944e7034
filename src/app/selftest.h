// The permission self-test: whether the X server lets this program drive
// input and see the screens, for a person reading a terminal.
#pragma once

#include <string>

namespace host {
struct SelfProbe;
}

namespace app {

// The four report lines for probe, the last without a line feed.
std::string selfTestLines(const host::SelfProbe& probe);

// Probes the display (at most 10 s) and returns the four lines, a line feed
// and the shutdown line of the power back-end.
std::string selfTest();

}  // namespace app
