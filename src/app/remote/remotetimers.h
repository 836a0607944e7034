// One-shot timers for a viewer session's timed notes and its delayed
// window-place save. Callbacks run on the timers' own thread, one at a time,
// without any lock of the timers held; a callback, and the end of what it
// holds, may start, reset or stop timers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace app {

class remoteTimers {
  public:
    virtual ~remoteTimers() = default;
    // Runs fn once, d from now; the id is never 0.
    virtual std::uint64_t After(std::chrono::nanoseconds d, std::function<void()> fn) = 0;
    // Moves a pending timer to d from now; false when it has fired or was
    // stopped (nothing changes then).
    virtual bool Reset(std::uint64_t id, std::chrono::nanoseconds d) = 0;
    // Forgets a pending timer; a callback already running is not waited for.
    virtual void Stop(std::uint64_t id) = 0;
};

// Timers on a thread of their own, joined when the last reference goes
// (once a callback under way has returned).
std::shared_ptr<remoteTimers> threadTimers();

// The timers one part of a session started, stopped together when it goes.
// Any thread.
class startedTimers {
  public:
    explicit startedTimers(remoteTimers& timers) : timers_(timers) {}

    void add(std::uint64_t id);
    // Stops every timer added so far; none fires afterwards.
    void stopAll();

  private:
    remoteTimers& timers_;
    std::mutex mu_;
    std::vector<std::uint64_t> ids_;
};

}  // namespace app
