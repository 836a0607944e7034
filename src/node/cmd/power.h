// Power notices: the host's one current notice that it is about to sleep,
// log off, restart or shut down, and telling every command session about it
// within a short time budget, so that viewers know why the line drops.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "node/clock.h"
#include "node/cmd/proto.h"

namespace node {

class TaskGroup;

// How long a notice of this word counts: "sleep" 60 s, "logoff" 120 s, any
// other word 600 s.
std::chrono::seconds PowerWindow(std::string_view word);

// Which word may replace which: "sleep" 1, "logoff" 2, "unknown" 3,
// "restart" and "shutdown" 4, anything else 0.
int PowerStrength(std::string_view word);

// {"t":"power","what":what,"by":by}
StateMsg PowerMsg(std::string_view what, std::string_view by);

class PowerNotices {
  public:
    // Records word (from by, at now) when it is news; true when the
    // sessions should be told. "cancel" clears the notice and is news only
    // when it cancels a current one.
    bool Note(std::string_view word, std::string_view by, Time now);
    // The notice for a session that joins now: none for "sleep" and for an
    // expired notice.
    std::optional<StateMsg> Current(Time now);
    void Clear();

  private:
    bool currentLocked(Time now) const;

    std::mutex mu;
    std::string what;
    std::string by;
    Time at{};
};

// A live session as an announcement sees it.
class PowerTarget {
  public:
    virtual ~PowerTarget() = default;

    // Closes the connection; the session then ends by itself.
    virtual void HangUp() = 0;
    // Writes one line unless the connection stays busy past the deadline.
    virtual base::Status PushBy(const StateMsg& m, base::Deadline deadline) = 0;
};

// Tells every target msg (when push) within wait, then hangs them all up
// (when hangUp), and returns how many took the message. Pushes run in
// parallel, so a stuck target delays no other. The answers are collected
// for wait + slack at most; pushes still running then are left to finish
// on their own by the deadline, on threads of background when given, else
// they are joined before returning.
int AnnounceTo(const std::vector<std::shared_ptr<PowerTarget>>& targets, const StateMsg& msg,
               bool push, bool hangUp, std::chrono::nanoseconds wait,
               std::chrono::nanoseconds slack = std::chrono::milliseconds(20),
               TaskGroup* background = nullptr);

}  // namespace node
