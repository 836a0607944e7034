// Qt's X11 platform ends the process with exit(1) from inside its event loop
// when the X server goes away. The host's services and sessions are still
// running on their threads then, and exit() would destroy static objects
// under them (the log's sink among them). While a LoopExitGuard lives, the
// process ends at once with the same status instead, before any static
// object is destroyed: the display is gone, so nothing is left to hand back
// to it, and the kernel closes every connection.
//
// What happens first is the caller's: onLost runs on the thread that saw the
// connection break (any other thread that would end the process meanwhile
// waits for it), and the status it gives ends the process, unless it ended
// or replaced the process itself.
#pragma once

#include <QtCore/qlogging.h>

#include <functional>

#include <xcb/xcb.h>

namespace ui {

class LoopExitGuard {
  public:
    // Create it just before the loop starts, on the thread that runs it,
    // once the application object exists.
    explicit LoopExitGuard(std::function<int()> onLost);
    ~LoopExitGuard();
    LoopExitGuard(const LoopExitGuard&) = delete;
    LoopExitGuard& operator=(const LoopExitGuard&) = delete;

  private:
    QtMessageHandler previous_ = nullptr;
    xcb_connection_t* conn_ = nullptr;
};

}  // namespace ui
