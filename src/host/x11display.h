// The display back-end on X11: RandR monitors, the XFixes cursor, the
// screen saver for keeping the display awake and waking it, and the lock
// state of the logind session.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/runner.h"
#include "node/displayctl.h"

namespace host {

class X11Display final : public node::Display {
  public:
    struct Options {
        std::string DisplayName;  // empty: $DISPLAY
        // Runs loginctl for the lock state when the system bus cannot be
        // reached.
        base::RunFunc Run = base::SysRun;
        std::chrono::milliseconds LockQueryLimit{2000};
        std::chrono::milliseconds LockCacheAge{300};
        // After the X server went away, how often to try opening it again.
        std::chrono::milliseconds ReopenEvery{1000};
        std::function<std::chrono::steady_clock::time_point()> Now = std::chrono::steady_clock::now;
    };

    // Opens a connection of its own to the display. When the X server goes
    // away the process stays: Monitors is empty, Cursor the arrow at 0,0 and
    // the other calls do nothing until a new connection, tried at most every
    // ReopenEvery, succeeds.
    static base::Result<std::unique_ptr<X11Display>> Open(Options opts);
    static base::Result<std::unique_ptr<X11Display>> Open() { return Open(Options{}); }

    // Lets the screen saver run again if KeepAwake still holds it off.
    ~X11Display() override;
    X11Display(const X11Display&) = delete;
    X11Display& operator=(const X11Display&) = delete;

    // Coordinates are those of the root window. The kind comes from the
    // cursor's name; a cursor whose image is wholly transparent is hidden.
    node::CursorShot Cursor() override;
    // Counts its holders: the screen saver and display power saving stay off
    // from the first KeepAwake(true) until as many KeepAwake(false) calls;
    // surplus KeepAwake(false) calls do nothing.
    void KeepAwake(bool on) override;
    // The logind session's LockedHint, or an inactive session (another user's
    // session is on the console), asked over the system bus on a connection
    // kept open, or with loginctl when there is no bus. The answer is kept
    // for LockCacheAge. Not locked when logind cannot be asked.
    bool Locked() override;
    std::vector<node::Monitor> Monitors() override;
    void Wake() override;

  private:
    struct Impl;
    explicit X11Display(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> x_;
};

// The lock state from the output of "loginctl show-session ... --property=
// LockedHint --property=Active": locked when LockedHint is "yes" or Active is
// "no".
bool LockedFromSessionProperties(const std::string& output);

}  // namespace host
