#include "sound/standing.h"

#include <algorithm>

namespace sound {

std::size_t StandingQueue::Note(Time now, std::int64_t waiting) {
    // The stream's first write finds the queue empty by nature; it opens
    // the first window without counting in it.
    if (!start_) {
        start_ = now;
        least_ = kNone;
        return 0;
    }
    least_ = std::min(least_, waiting);
    if (now - *start_ < window_) return 0;
    const std::int64_t excess = least_ - reserve_;
    start_ = now;
    least_ = waiting;
    if (excess <= 0 || frame_ == 0) return 0;
    const auto bytes = static_cast<std::size_t>(excess);
    return bytes - bytes % frame_;
}

}  // namespace sound
