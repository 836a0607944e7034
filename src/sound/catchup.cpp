/*
 * Measures how much sound waited unused through a whole window, then works that surplus off by
 * skipping bytes from later pieces.
 */
#include "sound/catchup.h"

#include <algorithm>

namespace sound {

std::size_t CatchUp::Skip(std::int64_t waiting, std::size_t n, Time now) {
    if (!start_) {
        start_ = now;
        least_ = waiting;
    } else {
        least_ = std::min(least_, waiting);
    }
    // The server ran dry: the delay is gone already.
    if (waiting <= 0) owed_ = 0;
    if (now - *start_ >= window_) {
        const std::int64_t surplus = least_ - static_cast<std::int64_t>(reserve_);
        const auto frame = static_cast<std::int64_t>(std::max<std::size_t>(frame_, 1));
        // With 5003 bytes least, 960 reserved and 4-byte frames, the surplus is 4043 and 4040 is
        // owed.
        owed_ = surplus > 0 ? surplus - surplus % frame : 0;
        start_ = now;
        least_ = waiting;
    }
    // A piece shorter than the debt is skipped up to its last whole frame; the rest stays owed for
    // later calls.
    std::size_t skip = std::min<std::size_t>(static_cast<std::size_t>(owed_), n);
    if (frame_ > 0) skip -= skip % frame_;
    owed_ -= static_cast<std::int64_t>(skip);
    return skip;
}

std::size_t CatchUpReserve(int rate, int frameBytes) {
    return static_cast<std::size_t>(std::max(rate, 0) / 200) *
           static_cast<std::size_t>(std::max(frameBytes, 0));
}

std::chrono::nanoseconds CatchUpWindow(int slots) {
    return std::chrono::milliseconds(250) * std::max(slots, 1);
}

}  // namespace sound
