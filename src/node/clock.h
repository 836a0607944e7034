// Time as the program's timed parts see it (pacing, power notices, sound,
// re-listing, ...): a monotonic instant, and a replaceable source of "now" so
// that tests can drive them exactly.
#pragma once

#include <chrono>
#include <functional>

namespace node {

using Time = std::chrono::steady_clock::time_point;

// Returns the current time. Timed parts take one; tests pass a fake.
using Clock = std::function<Time()>;

inline Time SteadyNow() {
    return std::chrono::steady_clock::now();
}

// d rounded to a multiple of m, halfway values away from zero, for durations
// written into log lines. m must be positive.
inline std::chrono::nanoseconds RoundTo(std::chrono::nanoseconds d, std::chrono::nanoseconds m) {
    auto r = d % m;
    if (d < std::chrono::nanoseconds::zero()) {
        r = -r;
        return (r + r < m) ? d + r : d + r - m;
    }
    return (r + r < m) ? d - r : d - r + m;
}

}  // namespace node
