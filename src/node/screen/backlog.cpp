/*
 * Tracks unacknowledged cycles as a queue of cumulative packet counts, so one running total of
 * acknowledgements settles several marks at once. Forgive only raises that total; the mark itself
 * leaves at the next Len.
 */
#include "node/screen/backlog.h"

#include <algorithm>

namespace node {

void FrameBacklog::Mark(std::uint64_t count, std::int64_t at, bool easy) {
    if (count <= lastCount_) return;
    marks_.push_back({count, at, easy});
    lastCount_ = count;
}

FrameBacklog::LenResult FrameBacklog::Len(std::uint64_t acknowledged) {
    LenResult r;
    const std::uint64_t covered = acknowledged + forgiven_;
    // With marks at 3, 5 and 8 and 4 covered, only the first goes and two are left.
    while (!marks_.empty() && marks_.front().upto <= covered) {
        r.Removed = marks_.front();
        marks_.pop_front();
    }
    r.Left = marks_.size();
    return r;
}

void FrameBacklog::Forgive(std::uint64_t acknowledged) {
    const std::uint64_t covered = acknowledged + forgiven_;
    // Acknowledgements may already cover the mark; the check keeps the unsigned difference from
    // wrapping.
    if (!marks_.empty() && marks_.front().upto > covered)
        forgiven_ += marks_.front().upto - covered;
}

bool Forgiveness::Allow(std::uint64_t acknowledged) {
    if (active_ && first_ >= acknowledged) {
        if (count_ >= 2) return false;
        ++count_;
        return true;
    }
    count_ = 1;
    first_ = acknowledged;
    active_ = true;
    return true;
}

std::chrono::nanoseconds ForgiveAfter(std::chrono::nanoseconds rtt,
                                      std::chrono::nanoseconds floor) {
    return std::max<std::chrono::nanoseconds>(4 * rtt, floor);
}

}  // namespace node
