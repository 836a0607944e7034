// One look at the X display: can the host capture it and inject into it?
#pragma once

#include <chrono>

namespace desk {

// What one look at the display found.
struct DisplayVerdict {
    int Screen = -1;     // 1 usable, 0 missing, -1 undecided (the look took too long)
    bool Input = false;  // XTEST present; false when undecided
};

// Opens the display DISPLAY names and looks for the extensions, on a thread
// of its own, waiting at most limit. No DISPLAY, a display that refuses the
// connection or one without DAMAGE or XFIXES gives Screen 0. When the look
// takes longer (a display that never answers) the verdict is undecided; the
// thread keeps only its own data and ends when the connection does.
DisplayVerdict ProbeDisplay(std::chrono::milliseconds limit);

}  // namespace desk
