#pragma once

#include <chrono>
#include <string>

namespace base {

// A duration as log lines write it: largest unit first, shortest exact
// decimals, as in "45s", "2m5s", "1.5s", "23ms", "1h0m0s" and "0s".
std::string DurationText(std::chrono::nanoseconds d);

}  // namespace base
