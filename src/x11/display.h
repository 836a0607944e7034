// Opening X connections, and what happens when the X server goes away.
// Private to the X11 back-ends: includes Xlib.
#pragma once

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "x11/own.h"

namespace x11 {

// Opens a connection to the display named name (empty: the one DISPLAY
// names). When its server goes away the loss is logged and recorded (see
// Lost), and every later request on the connection fails at once; its owner
// closes it and may open a new one. The process goes on where libX11 lets a
// program outlive a lost connection (1.7 and later); with an older libX11 it
// ends, as Xlib ends it, once the loss is logged. A connection that uses any
// extension is opened here: the extension libraries share records between
// connections that only this opening (and DisplayCloser) makes safe for
// several threads.
base::Result<DisplayPtr> OpenDisplay(const std::string& name);

// Whether the server offers RandR, with its event and error bases. Asked
// through core Xlib first: libXrandr keeps (and never frees) its per-display
// state when asked on a server without RandR.
bool QueryRandR(Display* dpy, int& eventBase, int& errorBase);

// True once the server of a connection opened by OpenDisplay has gone away.
// Any thread.
bool Lost(Display* dpy);

// How an X server meets a client that connects as Xlib does, up to its
// first reply to the connection set-up.
struct SetupAnswer {
    enum class State {
        // Xlib does not read the name (empty, no display number): it opens
        // nothing.
        kBadName,
        // Nothing takes the connection on any route Xlib takes.
        kNoServer,
        // A route took the connection (or kept it waiting), and no whole
        // reply came within the wait.
        kSilent,
        // The server closed the connection before its whole reply.
        kDropped,
        // The server turned the client away; Refusal holds its reason.
        kRefused,
        // The server lets the client in: Xlib opens this display.
        kAccepted,
    };
    State Said = State::kNoServer;
    // A refusal's reason text, as the server gave it.
    std::optional<std::string> Refusal;
};

// Connects to the X server of the display named name by every route Xlib
// takes for that name, in its order ("host:N" over TCP to port 6000+N, a
// bracketed or bare IPv6 address included; ":N" and "unix:N" to the local
// socket, its abstract name first, and a bare ":N" then over TCP on this
// machine), sends the connection set-up with the authorization Xlib sends
// (the best MIT-MAGIC-COOKIE-1 entry of XAUTHORITY, else ~/.Xauthority, for
// the server's address) and reads the whole reply, all within wait, on the
// calling thread. Xlib has no time limit of its own, and a refusal it writes
// to standard error: a caller that must decide in time, or say the reason
// itself, asks here and leaves Xlib to a display that lets it in. Looking up
// a host name is bounded by wait too (its lookup thread ends by the
// resolver's own limit).
SetupAnswer AskSetup(const std::string& name, std::chrono::milliseconds wait);

// Why the X server of a local display (":N", "unix:N", with or without a
// screen number) turns this program away: the reason text of its refusal.
// Nothing when the name is not a local display, no server answers within a
// second, or the server lets the program in. Xlib only prints this text, so
// a caller that must tell a server that refuses access from one that is full
// or gone asks here.
std::optional<std::string> SetupRefusal(const std::string& name);

}  // namespace x11
