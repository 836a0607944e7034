// A clock that moves only when the test says so.
#pragma once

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

}  // namespace nodetest
