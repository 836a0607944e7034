// The last pointer moves that viewers commanded, kept so that a screen
// stream's pointer reporter does not echo them back as the host's own moves.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace node {

// A commanded move: fractions of a monitor, as the viewer sent them.
struct MoveTo {
    std::int64_t Mon = 0;
    double FX = 0;
    double FY = 0;

    friend bool operator==(const MoveTo&, const MoveTo&) = default;
};

// A ring of the last 8 moves. Written by command sessions, read by pointer
// reporters; any thread.
class EchoRing {
  public:
    static constexpr std::size_t kSize = 8;

    void Note(std::int64_t mon, double fx, double fy);
    // Copies the whole ring (in slot order) and returns how many slots hold
    // a move.
    std::size_t copyTo(std::array<MoveTo, kSize>& dst) const;

  private:
    mutable std::mutex mu;
    std::array<MoveTo, kSize> ring{};
    std::size_t n = 0;
    std::size_t next = 0;
};

}  // namespace node
