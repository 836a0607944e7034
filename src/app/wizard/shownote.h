// The note a login service leaves when the setup assistant's Restart starts
// it again. The service starts hidden; the user who pressed Restart watched
// its window, and on a desktop without a tray nothing would bring it back,
// so the next start of the service takes the note and shows its window (it
// stays the service otherwise). The note holds the boot and the moment it
// was written: one that a failed restart left behind is dropped by the next
// start without effect once it is stale, so no later login shows the window.
#pragma once

#include <chrono>
#include <string>

#include "base/error.h"

namespace app {

// How long after it was written a note still counts: far beyond the old
// process's end and the new one's start, well short of a log-out and
// log-in.
inline constexpr std::chrono::seconds kShowNoteFresh{180};

// The note's path: "restart.show" in the configuration folder.
std::string showNotePath();

// Writes the note at path (replacing one that is there).
base::Status leaveShowNote(const std::string& path);

// Removes the note at path, if any: the restart it was for did not start.
void dropShowNote(const std::string& path);

// Removes the note at path and tells whether it asks this start to show its
// window: written in this boot, at most fresh ago. A missing, unreadable or
// malformed note, one from another boot or one from the future asks
// nothing.
bool takeShowNote(const std::string& path, std::chrono::nanoseconds fresh = kShowNoteFresh);

}  // namespace app
