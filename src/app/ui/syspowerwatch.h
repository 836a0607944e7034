// The native side of the power announcer: logind and systemd on the system
// bus. logind's PrepareForSleep and PrepareForShutdown become the events of
// app::PowerEvents; a "delay" inhibitor on sleep and shutdown, held while
// hosting, gives the announcer time to tell the viewers and is released once
// they have been told. Without a system bus there is one log line and no
// announcements.
#pragma once

#include <cstdint>

#include "app/host/syspower.h"
#include "base/mainthread.h"

namespace ui {

// Starts the watch once per process: posts its set-up to the Qt thread
// (main) and returns at once; the watch reports to events, which must
// outlive the application object. Any thread; once the loop has stopped it
// does nothing.
void sysPowerObserve(base::MainThread& main, app::PowerEvents& events);

// Called after each announcement (any thread): lets the system go on by
// releasing the inhibitor on the Qt thread (main).
void sysPowerTold(base::MainThread& main);

// The reason of a quit happening now, as the announcer's four-character
// code: 'rest' when systemd has a reboot.target or kexec.target job queued,
// 'shut' for poweroff.target or halt.target, else 'logo' when logind marks
// this session (XDG_SESSION_ID) "closing"; 0 for an ordinary quit or
// without a bus. Blocks on the bus for at most a few seconds; any thread.
std::uint32_t sysPowerQuitReason();

// sysPowerQuitReason, or a log-out when sessionEnding (the session manager
// said the session ends), handed to events' announcer as a system quit:
// non-zero when the quit has a reason (the viewers have then been told). Any
// thread.
int sysPowerSystemQuit(app::PowerEvents& events, bool sessionEnding = false);

}  // namespace ui
