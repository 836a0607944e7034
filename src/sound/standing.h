// The part of a player's queue that never plays out. Playing starts (and
// starts again after running dry) with the first frame, so sound that piled
// up once, as what arrived while the stream was being opened, stays in the
// delay for as long as the stream keeps up: every later piece waits behind
// it. What the queue held at every write of a whole window was not needed to
// bridge a late piece in that window; all of it above a small reserve is
// such standing sound, and the player skips that much of what comes next.
// Pure bookkeeping, so tests drive it with any clock; not locked (the player
// holds its own lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sound {

class StandingQueue {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // reserve: bytes the queue may always hold; window: how long the queue
    // must have held more at every write before the excess goes; frame:
    // bytes per frame (what is skipped is whole frames).
    StandingQueue(std::size_t reserve, std::chrono::nanoseconds window, std::size_t frame)
        : reserve_(static_cast<std::int64_t>(reserve)), window_(window), frame_(frame) {}

    // Notes the bytes waiting in the queue at a write at now, and returns how
    // many bytes of what is written from now on are to be skipped, in whole
    // frames; 0 until a window has passed. A window ends at the first write
    // at least window after its first one, and the next begins there.
    std::size_t Note(Time now, std::int64_t waiting);

    // Forgets the window (a new stream).
    void Reset() { start_.reset(); }

  private:
    std::int64_t reserve_;
    std::chrono::nanoseconds window_;
    std::size_t frame_;
    static constexpr std::int64_t kNone = INT64_MAX;
    std::optional<Time> start_;   // first write of the window
    std::int64_t least_ = kNone;  // the least waiting at a write of the window
};

}  // namespace sound
