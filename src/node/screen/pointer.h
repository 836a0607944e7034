// The pointer channel of a screen stream: where the host's pointer is, in the
// shown monitor's own pixels, reported whenever it moves (at most every
// 33 ms), except for moves that the viewer itself commanded a moment ago.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "node/displayctl.h"
#include "node/echoring.h"
#include "node/screen/sender.h"

namespace node {

// Decides, tick by tick, whether the pointer position must be reported. One
// per stream; used by the stream thread for the first report, afterwards only
// by the reporter thread.
class PointerWatch {
  public:
    node::Point Origin;  // the shown monitor's top-left corner, global points
    double Scale = 1;    // the monitor's pixels per point
    // Where a commanded move put the pointer (global points); nothing when its
    // monitor does not exist.
    std::function<std::optional<node::Point>(const MoveTo&)> Place;
    // The ring of commanded moves to leave unreported; may be null.
    const EchoRing* Echoes = nullptr;

    struct Report {
        node::Point At;  // native pixels of the shown monitor
        bool Due = false;
    };

    // The pointer is at p (global points): whether that must be reported, and
    // where.
    Report Next(node::Point p);
    // p in the monitor's own pixels, halves rounded away from zero.
    node::Point Native(node::Point p) const;
    // The last report could not be queued: make it up on the next tick.
    void Owe();

  private:
    // p is where one of the recent commanded moves put the pointer (within 1).
    bool echo(node::Point p);

    node::Point last_;
    bool seen_ = false;
    bool wasFirst_ = false;
    bool owed_ = false;
    std::array<MoveTo, EchoRing::kSize> recent_{};
};

// The pointer's current global position, or nothing.
using PointerPos = std::function<std::optional<node::Point>()>;

inline constexpr std::chrono::milliseconds kPointerTick{33};

// Stops a pointer reporter: calling it (or destroying it) signals the thread
// and waits until it has ended, so nothing is offered afterwards.
class PointerStop {
  public:
    PointerStop();
    ~PointerStop();
    PointerStop(PointerStop&&) noexcept;
    PointerStop& operator=(PointerStop&&) noexcept;
    void operator()();

    struct State;

  private:
    friend PointerStop ReportPointer(Sender&, PointerWatch, PointerPos, std::chrono::nanoseconds);
    std::unique_ptr<State> st_;
};

// Reports the first position at once (waiting for the sender's slot), then
// starts a thread that checks the position every tick and offers a position
// packet when it is due. Position packets are never reported to congestion
// control. sender must outlive the reporter.
PointerStop ReportPointer(Sender& sender, PointerWatch watch, PointerPos position,
                          std::chrono::nanoseconds tick = kPointerTick);

}  // namespace node
