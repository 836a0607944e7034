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

// How an X server meets a client that brings no credentials, up to its first
// reply to the connection set-up.
struct SetupAnswer {
    enum class State {
        // The name is not one read here (empty, DECnet, an unknown protocol);
        // Xlib may still read it.
        kUnknownName,
        // Nothing takes the connection.
        kNoServer,
        // The connection is taken, and no reply came within the wait.
        kSilent,
        // The connection was closed with no reply: a server that wants
        // credentials may do that (as SSH's forwarding does), so Xlib, which
        // brings them, may still get in.
        kDropped,
        // The server replied: it lets the client in, asks it to
        // authenticate, or refuses it.
        kAnswered,
    };
    State Said = State::kNoServer;
    // A refusal's reason text, when the server refused.
    std::optional<std::string> Refusal;
};

// Connects to the X server of the display named name where Xlib would (a
// local name to the server's Unix socket, "host:N" to TCP port 6000+N),
// asks for the connection set-up without credentials and waits at most wait
// for the reply, on the calling thread. Xlib has no time limit of its own: a
// caller that must not wait for ever on a server that took the connection
// and never replies asks here first. Looking up a host name is left to the
// resolver's own time limits.
SetupAnswer AskSetup(const std::string& name, std::chrono::milliseconds wait);

// Why the X server of a local display (":N", "unix:N", with or without a
// screen number) turns away a client that brings no credentials: the reason
// text of its refusal. Nothing when the name is not a local display, no
// server answers within a second, or the server lets such a client in. Xlib
// only prints this text, so a caller that must tell a server that refuses
// access from one that is full or gone asks here.
std::optional<std::string> SetupRefusal(const std::string& name);

}  // namespace x11
