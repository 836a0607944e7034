// Congestion control of one screen stream: the JPEG quality actually used, an
// extra pause between frames, how many loop cycles' pictures may wait for the
// viewer's acknowledgement, a capacity estimate of the path, and the round-trip
// time and floor seen in the acknowledgements.
//
// It learns from how long each packet write took and from whether the stream
// loop had to wait for acknowledgements. Used only by the stream's own thread
// (and what that thread runs synchronously); it has no lock and must not be
// shared.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "node/clock.h"

namespace node {

class Congestion {
  public:
    using Duration = std::chrono::nanoseconds;

    // Both the wanted and the used quality start at the stream's JPEG quality.
    explicit Congestion(int q, Clock clock = SteadyNow);

    // One send report: the write took `took` for n bytes; interval is the
    // stream's frame interval.
    void Observe(Duration took, std::int64_t n, Duration interval);

    // One round-trip sample; clean means the cycle's pictures went out without
    // an acknowledgement wait before them.
    void NoteRoundTrip(Duration rtt, Duration interval, bool clean);

    // The loop had to wait `waited` for acknowledgements before it could send.
    void WaitedForClient(Duration interval, Duration waited);

    // Called once per loop pass, after the acknowledgement wait.
    void LoopDone();

    // How many loop cycles' pictures may be unacknowledged: 2, or 2..4 on a
    // long, clear path.
    int Backlog(Duration interval) const;

    struct RoundTrip {
        Duration Smoothed{0};
        Duration Floor{0};
    };
    RoundTrip RTT() const { return {srtt_, floor_}; }

    // The path looks long and without a standing queue, and has done so for
    // the last two samples: late acknowledgements are expected there.
    bool PathClear(Duration interval) const;

    // At least 1 s since the last slow send or late viewer (true when there
    // was none).
    bool Calm() const;

    // The capacity estimate in bits per second, 0 when there is none.
    std::int64_t CapacityBits() const;

    int wantQ() const { return wantQ_; }
    // The quality to use for JPEG pictures.
    int q() const { return q_; }
    // Pause to add to each frame's pacing.
    Duration extraDelay() const { return extraDelay_; }
    // The H.264 target bit rate (before any cap) of the latest bit-rate update.
    std::int64_t targetBitsForTests() const { return targetBits_; }
    void SetTargetBits(std::int64_t bits) { targetBits_ = bits; }

  private:
    static constexpr int kRing = 8;

    void measure(Duration took, std::int64_t n, Duration interval, Time now);
    void degrade(Duration interval, bool slow);
    void recover(Duration interval);
    void noteDip(bool slow);
    void mark(bool v);
    void markHold(bool v);
    void clearWindow();
    void clearHolds();
    void adoptFloor(Duration v);
    bool pathIsLong(Duration interval) const;

    Clock clock_;

    int wantQ_;
    int q_;
    std::int64_t targetBits_ = 0;

    std::array<bool, kRing> slowRing_{};
    int slowNext_ = 0;
    std::int64_t slowCount_ = 0;
    std::int64_t calmCount_ = 0;
    std::array<bool, kRing> lateRing_{};
    int lateNext_ = 0;
    std::int64_t lateCount_ = 0;
    std::optional<Time> calmSince_;
    Duration extraDelay_{0};
    std::optional<Time> lastTrouble_;
    std::optional<Time> dipAt_;
    int dipLow_ = 0;

    std::optional<Time> winStart_;
    std::int64_t winBytes_ = 0;
    Duration winBusy_{0};
    Duration winWaited_{0};
    bool capFromBusy_ = false;
    double capacity_ = 0;  // bytes per second
    std::optional<Time> lastAt_;

    Duration srtt_{0};
    Duration floor_{0};
    Duration winMin_{0};
    std::optional<Time> floorAt_;
    std::int64_t longCount_ = 0;
    std::int64_t highCount_ = 0;
    Duration highMin_{0};
    bool waitedThisLoop_ = false;
    bool longPath_ = false;
    std::optional<Time> longNotBefore_;
    Duration backoff_{0};
};

// Text for the periodic statistics line: the round trip and its floor, and
// whether the path is clear; "путь не замерен" before any floor.
std::string PathSummary(const Congestion& c, Congestion::Duration interval);

}  // namespace node
