// A clock that moves only when the test says so.
#pragma once

#include <atomic>
#include <chrono>

#include "node/clock.h"

namespace nodetest {

struct FakeClock {
    node::Time now = node::Time{} + std::chrono::hours(1);

    node::Clock Fn() {
        return [this] { return now; };
    }
    void Advance(std::chrono::nanoseconds d) { now += d; }
};

// The same for a clock that other threads read too (a timer's thread).
struct SharedClock {
    std::atomic<node::Time> now{node::Time{} + std::chrono::hours(1)};

    node::Clock Fn() {
        return [this] { return now.load(); };
    }
    void Advance(std::chrono::nanoseconds d) { now = now.load() + d; }
};

}  // namespace nodetest
