// When the X server of the login service's session goes away: whether a
// server answers again under the same display name within a bounded time,
// and a fresh start of this program on it (Qt cannot connect again in the
// same process). A display gone for good ends the service as a success, so
// that a restart-on-failure rule does not keep starting it into a display
// that no longer exists.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace app {

// How long the login service waits for its display to answer again: a
// display manager that restarts a crashed X server does so within seconds.
inline constexpr std::chrono::seconds kDisplayReturnWait{30};

enum class DisplayReturn { Back, Gone };

// Asks answers() every `every` until it says yes (Back) or limit has passed
// since the first ask (Gone). Asks at least once.
DisplayReturn awaitDisplay(const std::function<bool()>& answers, std::chrono::milliseconds limit,
                           std::chrono::milliseconds every = std::chrono::seconds(1));

// Replaces this process with a new start of the running program with args
// (args[0] included). Every descriptor but the standard three is closed for
// it, so its listeners, locks and sockets are free for the new start.
// Returns only when that failed, with the reason.
std::string restartSelf(const std::vector<std::string>& args);

// What the login service does once its display went away, named display:
// logs it, waits up to limit for the display to answer again (answers), and
// then starts afresh on it with args, or gives the exit status to end with:
// 0 when the display did not come back, 1 when the new start failed.
// A terminate or interrupt during the wait ends the process at once: there
// is no display to hand anything back to.
int afterDisplayLost(const std::string& display, const std::function<bool()>& answers,
                     const std::vector<std::string>& args,
                     std::chrono::milliseconds limit = kDisplayReturnWait);

}  // namespace app
