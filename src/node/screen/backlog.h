// Bookkeeping of a viewer's acknowledgements: which loop cycles' pictures are
// still unacknowledged, and how often in a row a silent viewer was forgiven.
//
// Used only by the stream's own thread; nothing is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace node {

// The mark of one loop cycle's pictures.
struct frameEnd {
    std::uint64_t upto = 0;  // picture packets sent when the mark was made
    std::int64_t at = 0;     // last send time then (steady-clock nanoseconds)
    bool easy = false;       // the cycle's pictures went out without a wait before them
};

class FrameBacklog {
  public:
    // Marks the end of a cycle; nothing when no picture was sent since the
    // last mark.
    void Mark(std::uint64_t count, std::int64_t at, bool easy);

    struct LenResult {
        std::size_t Left = 0;             // marks still unacknowledged
        std::optional<frameEnd> Removed;  // the newest mark removed now
    };
    // Removes every mark that acknowledged (plus what was forgiven) covers.
    LenResult Len(std::uint64_t acknowledged);

    // Counts the oldest unacknowledged cycle as acknowledged.
    void Forgive(std::uint64_t acknowledged);

    std::uint64_t forgivenForTests() const { return forgiven_; }

  private:
    std::deque<frameEnd> marks_;
    std::uint64_t lastCount_ = 0;
    std::uint64_t forgiven_ = 0;
};

// Forgivenesses in a row without an acknowledgement in between; the third
// gives up.
class Forgiveness {
  public:
    // Whether another forgiveness is allowed; an acknowledgement since the
    // first of the row starts a new row.
    bool Allow(std::uint64_t acknowledged);
    int Silent() const { return count_; }

  private:
    int count_ = 0;
    std::uint64_t first_ = 0;
    bool active_ = false;
};

inline constexpr std::chrono::milliseconds kForgiveFloor{1500};

// How long a wait lasts before the oldest cycle is forgiven: four round trips,
// at least floor.
std::chrono::nanoseconds ForgiveAfter(std::chrono::nanoseconds rtt,
                                      std::chrono::nanoseconds floor = kForgiveFloor);

}  // namespace node
