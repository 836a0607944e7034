// The viewer's memory of the last power notice its host sent, turned into a
// reconnection mode when the connection drops: keep retrying, wait for the
// host to come back, or stop for good. No lock of its own: the viewer
// session calls it under its lock.
#pragma once

#include <string>
#include <string_view>

#include "node/clock.h"

namespace node {

enum class PowerMode {
    None = 0,   // not decided yet
    Retry = 1,  // keep retrying
    Wait = 2,   // wait for the host, up to a deadline
    Park = 3,   // stop reconnecting
};

class PowerWatch {
  public:
    // Remembers a received notice; "cancel" forgets it, an unknown word
    // counts as "unknown".
    void Note(std::string_view word, std::string_view by, Time at);
    // The noted word and source while the notice counts, else two empty
    // strings.
    std::pair<std::string, std::string> Pending(Time now) const;
    // Decides the mode when the connection is lost; later calls return the
    // first decision.
    PowerMode Lost(Time now);
    // The mode before another reconnection attempt: a wait turns into park
    // after 900 s.
    PowerMode Retry(Time now);
    // Why: a power word, "noreturn", or empty.
    const std::string& Why() const { return why; }
    void Reset() { *this = PowerWatch(); }

  private:
    std::string what;
    std::string by;
    Time at{};
    PowerMode mode = PowerMode::None;
    std::string why;
    Time since{};
};

}  // namespace node
