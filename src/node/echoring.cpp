/*
 * Keeps recent moves in a fixed ring under one mutex; a new move overwrites the oldest, and
 * readers get a consistent copy.
 */
#include "node/echoring.h"

#include <algorithm>

namespace node {

void EchoRing::Note(std::int64_t mon, double fx, double fy) {
    std::lock_guard lock(mu);
    ring[next] = {mon, fx, fy};
    next = (next + 1) % kSize;
    n = std::min(n + 1, kSize);
}

std::size_t EchoRing::copyTo(std::array<MoveTo, kSize>& dst) const {
    std::lock_guard lock(mu);
    dst = ring;
    return n;
}

}  // namespace node
