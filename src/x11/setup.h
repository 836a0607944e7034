// Whether Xlib would open a display, asked of its X server within a time
// limit and without Xlib: the name read, the routes taken, the authorization
// offered and the set-up reply read as Xlib (through libxcb) does them.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace x11 {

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
        // The server lets the client in but has no screen of the name's
        // number (Screens says how many it has): Xlib opens nothing.
        kNoScreen,
        // The server lets the client in: Xlib opens this display.
        kAccepted,
    };
    State Said = State::kNoServer;
    // A refusal's reason text, as the server gave it.
    std::optional<std::string> Refusal;
    // The server's screens, once it let the client in.
    int Screens = 0;
};

// Connects to the X server of the display named name by every route Xlib
// takes for that name, in its order ("host:N" over TCP to port 6000+N, a
// bracketed or bare IPv6 address included; ":N" and "unix:N" to the local
// socket, its abstract name first, and a bare ":N" then over TCP on this
// machine), sends the connection set-up with the authorization Xlib sends
// (AuthFor) and reads the whole reply, all within wait, on the calling
// thread. Xlib has no time limit of its own, and a refusal it writes to
// standard error: a caller that must decide in time, or say the reason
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
