// What the X server lets this program do, found by trying it: inject input
// through XTEST, see a synthetic pointer move arrive, and read the screens.
#pragma once

#include <chrono>
#include <string>

namespace host {

struct SelfProbe {
    // Empty when XTEST is there; otherwise why input cannot be injected.
    std::string InputWhy;
    // A synthetic pointer move of 7 pixels arrived within 2 pixels, and the
    // pointer was put back where it was.
    bool PointerMoved = false;
    // Monitors RandR lists (the one screen when RandR is missing); 0 or less
    // when the screen cannot be read, with ScreenWhy saying why.
    int Screens = -1;
    std::string ScreenWhy;
};

// Probes the display DISPLAY names on a thread of its own and waits at most
// limit; a display that does not answer in time gives the "no" verdicts. The
// thread keeps only its own data, so it may end after this returns.
SelfProbe ProbeSelf(std::chrono::milliseconds limit);

}  // namespace host
