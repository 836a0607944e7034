#include "node/udp/replay.h"

namespace node {

bool ReplayWindow::Accept(std::uint64_t s) {
    if (s > highest_) {
        const std::uint64_t d = s - highest_;
        // The old highest stays marked while it is within reach (d <= 64),
        // so a jump of exactly 64 cannot let it be read a second time.
        if (d > 64) {
            seen_ = 0;
        } else if (d == 64) {
            seen_ = std::uint64_t{1} << 63;
        } else {
            seen_ = (seen_ << d) | (std::uint64_t{1} << (d - 1));
        }
        highest_ = s;
        return true;
    }
    if (s == highest_) return false;
    const std::uint64_t d = highest_ - s;
    if (d > 64) return false;
    const std::uint64_t bit = std::uint64_t{1} << (d - 1);
    if (seen_ & bit) return false;
    seen_ |= bit;
    return true;
}

}  // namespace node
