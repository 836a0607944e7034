// How a player keeps its delay from creeping up. Sound that waits in the
// server only buys time against late pieces; the least that waited at any
// write of a window was never needed. At the end of each window all of that
// least but a small reserve is skipped from the front of the pieces that
// come next. A burst (a backlog at start, pieces held up and then sent
// together) would otherwise stay in the delay for as long as the stream
// runs, since the server plays at the sound's own pace and never faster.
// Pure bookkeeping, so tests drive it with any level and clock; not locked
// (the player holds its own lock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace sound {

class CatchUp {
  public:
    using Time = std::chrono::steady_clock::time_point;

    // reserve: bytes kept waiting; window: how long the least is watched;
    // frame: bytes per frame, the unit of what is skipped.
    CatchUp(std::size_t reserve, std::chrono::nanoseconds window, std::size_t frame)
        : reserve_(reserve), window_(window), frame_(frame) {}

    // Before a write of n bytes, with waiting bytes still unplayed in the
    // server: how many bytes at the front of the piece to skip.
    std::size_t Skip(std::int64_t waiting, std::size_t n, Time now);
    // Forgets what it saw (a new stream).
    void Reset() {
        start_.reset();
        owed_ = 0;
    }

  private:
    const std::size_t reserve_;
    const std::chrono::nanoseconds window_;
    const std::size_t frame_;
    std::optional<Time> start_;  // of the current window
    std::int64_t least_ = 0;     // waiting at the window's writes, the least
    std::int64_t owed_ = 0;      // bytes still to skip
};

// A player's reserve and window: about 5 ms of sound in whole frames, and a
// quarter of a second per slot, as more slots mean a rougher link whose late
// pieces come further apart.
std::size_t CatchUpReserve(int rate, int frameBytes);
std::chrono::nanoseconds CatchUpWindow(int slots);

}  // namespace sound
