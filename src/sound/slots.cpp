/*
 * Tracks busy playback slots by the stream offset where each written piece ends, and works out
 * slot sizes and counts.
 */
#include "sound/slots.h"

#include <algorithm>

namespace sound {

void SlotBook::Release(std::int64_t readIndex) {
    while (!ends_.empty() && ends_.front() <= readIndex)
        ends_.pop_front();
}

std::size_t SlotBook::Take(std::int64_t writeIndex, std::size_t want) {
    if (want == 0 || Busy() >= slots_) return 0;
    const std::size_t piece = std::min(want, slotBytes_);
    ends_.push_back(writeIndex + static_cast<std::int64_t>(piece));
    return piece;
}

std::size_t SlotBytes(int rate, int frameBytes) {
    if (frameBytes < 1) return 0;
    auto size =
        static_cast<std::size_t>(std::max(rate, 0) / 10) * static_cast<std::size_t>(frameBytes);
    size = std::max<std::size_t>(size, 4096);
    // Rounding comes after the minimum, so the result can fall just under it: 3-byte frames turn
    // 4096 into 4095.
    return size - size % static_cast<std::size_t>(frameBytes);
}

int PlaySlots(int slots) {
    if (slots < 2) return 4;
    return std::min(slots, 32);
}

}  // namespace sound
