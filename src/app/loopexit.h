// Qt's X11 platform ends the process with exit(1) from inside its event loop
// when the X server goes away. The host's services and sessions are still
// running on their threads then, and exit() would destroy static objects
// under them. While a LoopExitGuard lives, such an exit ends the process at
// once with the same status, before those objects are destroyed: the display
// is gone, so nothing is left to hand back to it, and the kernel closes every
// connection.
#pragma once

namespace app {

class LoopExitGuard {
  public:
    // Create it just before the loop starts: the quick end runs before the
    // destructors of every static object made until then.
    LoopExitGuard();
    ~LoopExitGuard();
    LoopExitGuard(const LoopExitGuard&) = delete;
    LoopExitGuard& operator=(const LoopExitGuard&) = delete;
};

}  // namespace app
