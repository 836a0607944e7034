// One look at the X display: can the host capture it and inject into it? The
// facts the permission rows and the self-test's report are drawn from; the
// platform takes the look (node::Platform::ProbeDisplay).
#pragma once

#include <chrono>
#include <string>

#include "desk/permissions.h"

namespace node {

// How long a start waits for the X server to take its connection and reply
// to the connection set-up (ReachDisplay) before it takes the display as
// silent: a live server replies to a new connection at once. Only that
// first exchange is bounded; Xlib's and Qt's own connections after it wait as
// long as the server makes them.
inline constexpr std::chrono::seconds kDisplayStartLimit{10};

// Whether the display DISPLAY names lets this program in, decided within a
// limit the way Xlib would connect, before anything waits on Xlib.
struct DisplayReach {
    enum class State {
        kUnset,     // no DISPLAY
        kNoServer,  // nothing answers there, or the server closed on us
        kLate,      // no answer within the limit
        kRefused,   // the server turned us away, Reason says why
        kNoScreen,  // the server lets us in but has not the name's screen
        kOpen,      // the server lets us in
    };
    State Said = State::kUnset;
    // The display's name (DISPLAY).
    std::string Name;
    // The server's own reason, for kRefused.
    std::string Reason;
    // How many screens the server has, for kNoScreen.
    int Screens = 0;

    bool Open() const { return Said == State::kOpen; }
};

// How to look.
struct DisplayProbe {
    // The longest wait for the display; a look that takes longer (a display
    // that never answers) is Late.
    std::chrono::milliseconds Limit{5000};
    // Also try the display: move the pointer by a few pixels through XTEST
    // and back, count the monitors and read a pixel of the screen. Only the
    // self-test tries; the permission rows only look.
    bool Try = false;
};

// What one look at the display found.
struct DisplayLook {
    // Empty when the display opened; otherwise why not: no DISPLAY, a display
    // that refuses the connection (with the server's reason when it gave
    // one), or one that did not answer in time.
    std::string Unreached;
    // The display did not answer within the limit: nothing else is known.
    bool Late = false;
    // The extensions the capture (DAMAGE, XFIXES) and input (XTEST) need.
    bool Damage = false;
    bool XFixes = false;
    bool XTest = false;

    // Only from a look that tried. A synthetic pointer move of 7 pixels
    // arrived within 2 pixels, and the pointer was put back where it was.
    bool PointerMoved = false;
    // Monitors RandR lists (the one screen when RandR is missing); 0 when the
    // screen cannot be read or none is listed, with ScreenWhy saying why; -1
    // when not looked at.
    int Screens = -1;
    std::string ScreenWhy;

    // What the look grants, as the permission rows read it.
    desk::DisplayAccess Access() const {
        const bool reached = Unreached.empty();
        return {.Late = Late, .Capture = reached && Damage && XFixes, .Input = reached && XTest};
    }
};

}  // namespace node
