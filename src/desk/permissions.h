// What the host needs from the X display to be of use, told as permission
// rows: "screen" (capture: a display that opens, with DAMAGE and XFIXES),
// "input" (injected mouse and keyboard: XTEST) and "network" (nothing to
// check or request; the row only tells which ports a firewall must pass).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

namespace desk {

// One permission row; Title and Fix are the built-in Russian texts, which
// the catalogue's texts replace on screen.
struct Permission {
    std::string Kind;  // "screen", "input" or "network"
    std::string Title;
    std::string Fix;

    bool operator==(const Permission&) const = default;
};

// What one look at the X display found, as the rows read it.
struct DisplayAccess {
    // The display did not answer in time: nothing is known.
    bool Late = false;
    // Reached, with the extensions capture needs (DAMAGE and XFIXES).
    bool Capture = false;
    // Reached, with the extension injected input needs (XTEST).
    bool Input = false;
};

// The permission facility. Any thread may use it.
struct tcc {
    // How long the look at the display that Missing reads may take.
    std::chrono::milliseconds ProbeLimit{5000};

    // The three rows, in the order screen, input, network.
    std::vector<Permission> All() const;
    // The rows known to be missing by look: "screen" when the display is
    // unusable for capture, then "input" when it cannot take injected input.
    // A late look lists neither; "network" is never listed.
    std::vector<Permission> Missing(const DisplayAccess& look) const;
    // An X session grants these by itself, so there is nothing to ask for or
    // open: no error for the three kinds, an error for any other.
    base::Status Request(const Permission& p) const;
};

}  // namespace desk
