// Re-listing the target pane while a transfer of many items runs: at once
// for the first finished item, then at most once per interval, one delayed
// re-listing standing for every item that finished meanwhile.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "node/clock.h"
#include "node/tasks.h"

namespace node {

// The rate rule alone.
struct RelistGate {
    std::chrono::nanoseconds Every{};
    std::optional<Time> Last;
    bool Pending = false;

    struct Kick {
        bool Now = false;
        std::chrono::nanoseconds Wait{};  // > 0: re-list after this long
    };
    // An item finished at now: re-list now, later, or not at all (one is
    // already scheduled).
    Kick kick(Time now);
    // The re-listing kick scheduled ran at now.
    void fired(Time now);
};

class Relister {
  public:
    // run re-lists once; it is called on a thread of the relister's, never
    // with its lock held. A delayed re-listing waits on such a thread too,
    // which stop wakes.
    Relister(std::chrono::nanoseconds every, std::function<void()> run);
    ~Relister();
    Relister(const Relister&) = delete;
    Relister& operator=(const Relister&) = delete;

    // An item finished.
    void itemDone();
    // No re-listing from now on; a pending one is cancelled.
    void stop();

  private:
    void fired();

    std::mutex mu_;
    std::condition_variable cv_;
    RelistGate gate_;
    bool stopped_ = false;
    const std::function<void()> run_;
    // Last: joined before the rest goes.
    TaskGroup tasks_;
};

}  // namespace node
