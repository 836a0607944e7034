#include "app/loopexit.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace app {
namespace {

std::atomic<bool> armed{false};

void endAtOnce() {
    if (!armed.exchange(false)) return;
    std::fflush(nullptr);
    // The status exit() was given is not known here; Qt's is always 1.
    std::_Exit(1);
}

}  // namespace

LoopExitGuard::LoopExitGuard() {
    // Registered anew each time, so that it runs before the destructors of
    // the objects made since an earlier guard.
    std::atexit(endAtOnce);
    armed.store(true);
}

LoopExitGuard::~LoopExitGuard() {
    armed.store(false);
}

}  // namespace app
