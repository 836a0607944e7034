// A scoped trap for X errors of requests that may legitimately fail.
#pragma once

#include <mutex>
#include <string>

typedef struct _XDisplay Display;

namespace x11 {

// Xlib's error handler is process-wide and errors arrive late, so the trap
// syncs before and after and holds one process-wide lock while it is set:
// traps on any connection, in any thread, run one after another. Errors of
// other connections meanwhile go to the handler that was there before.
//
//   XErrorTrap trap(dpy);
//   XShmAttach(dpy, &info);
//   if (int code = trap.Finish(); code != 0) ...
class XErrorTrap {
  public:
    explicit XErrorTrap(Display* dpy);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;

    // Syncs, restores the previous handler and releases the lock. Returns the
    // first error code seen on the connection, 0 for none. Later calls return
    // the same code.
    int Finish();

  private:
    Display* dpy_;
    std::unique_lock<std::mutex> lock_;
    int code_ = 0;
    bool done_ = false;
};

// Xlib's text for an error code, such as "BadMatch (invalid parameter attributes)".
std::string XErrorText(Display* dpy, int code);

}  // namespace x11
