// How many file descriptors this process holds: a test that counts them
// before and after a call sees whether the call left one open.
#pragma once

#include <cstddef>
#include <filesystem>
#include <iterator>

namespace testing_support {

inline std::ptrdiff_t OpenFds() {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator{});
}

}  // namespace testing_support
