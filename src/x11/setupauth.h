// The authorization Xlib sends when it connects: the entry libxcb picks from
// the authority file for the server's address, and the data it sends for it.
#pragma once

#include <optional>
#include <string>

namespace x11 {

// One authorization of a connection set-up: the scheme's name and its data.
struct SetupAuth {
    std::string Name;
    std::string Data;
};

// What Xlib sends on the connected socket fd to the server of display number
// display: the best entry of the authority file (XAUTHORITY, else
// ~/.Xauthority) for the server's address and that number, an
// XDM-AUTHORIZATION-1 entry before a MIT-MAGIC-COOKIE-1 one wherever each
// stands in the file, as libxcb built with XDMCP (Debian's) prefers them. A
// cookie goes as it is; an XDM key wraps this connection's address and the
// time, as libxcb wraps them. Nothing when no entry matches. Any thread.
std::optional<SetupAuth> AuthFor(int fd, int display);

}  // namespace x11
