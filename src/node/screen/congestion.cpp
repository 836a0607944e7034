/*
 * Adapts quality, added delay and the allowed backlog to how well the path and the viewer keep up.
 * Observe judges each send's duration and feeds the capacity window; WaitedForClient and LoopDone
 * judge late acknowledgements; both routes end in degrade, while only calm sends lead to recover.
 * NoteRoundTrip maintains a smoothed round trip and a floor, from which pathIsLong decides whether
 * late acknowledgements are just distance, and Backlog how many cycles may be outstanding. Zero
 * means unknown for capacity, floor and smoothed round trip alike.
 */
#include "node/screen/congestion.h"

#include <algorithm>

#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"

namespace node {
namespace {

using namespace std::chrono_literals;
using Duration = Congestion::Duration;

constexpr int kFloorQ = 25;
constexpr int kDownStep = 10;
constexpr int kUpStep = 5;
constexpr Duration kMaxExtra = 150ms;
constexpr std::int64_t kCalmSends = 25;
constexpr Duration kCalmFor = 1s;
constexpr Duration kWindowSpan = 3s;
constexpr Duration kFloorWindow = 30s;
constexpr std::int64_t kHighSamples = 8;
constexpr Duration kLongFloorMax = 250ms;
constexpr Duration kQueueSlack = 60ms;
constexpr Duration kFirstBackoff = 2s;
constexpr Duration kMaxBackoff = 30s;

// Truncated to whole nanoseconds, as the slow/calm verdicts compare.
Duration Scale(Duration d, double f) {
    return Duration(static_cast<std::int64_t>(static_cast<double>(d.count()) * f));
}

double Seconds(Duration d) {
    return std::chrono::duration<double>(d).count();
}

bool quietBreaksWindow(Duration gap, Duration interval) {
    // A pause of more than 400 ms breaks the window at a 40 ms interval; at 100 ms it takes more
    // than 800 ms.
    return gap > std::max<Duration>(8 * interval, 400ms);
}

Duration waitStep(Duration interval) {
    return std::min<Duration>(interval / 4, 25ms);
}

}  // namespace

Congestion::Congestion(int q, Clock clock) : clock_(std::move(clock)), wantQ_(q), q_(q) {}

void Congestion::mark(bool v) {
    // The slot about to be overwritten leaves the count first, which keeps slowCount_ equal to the
    // true entries without a rescan.
    if (slowRing_[slowNext_]) slowCount_--;
    slowRing_[slowNext_] = v;
    if (v) slowCount_++;
    slowNext_ = (slowNext_ + 1) % kRing;
}

void Congestion::markHold(bool v) {
    if (lateRing_[lateNext_]) lateCount_--;
    lateRing_[lateNext_] = v;
    if (v) lateCount_++;
    lateNext_ = (lateNext_ + 1) % kRing;
}

void Congestion::clearWindow() {
    slowRing_.fill(false);
    slowNext_ = 0;
    slowCount_ = 0;
}

void Congestion::clearHolds() {
    lateRing_.fill(false);
    lateNext_ = 0;
    lateCount_ = 0;
}

void Congestion::Observe(Duration took, std::int64_t n, Duration interval) {
    const Time now = clock_();
    Duration budget = interval;
    // Reads lastAt_ before measure overwrites it with now. With a 40 ms interval but 100 ms since
    // the last send, a send is slow above 70 ms and calm below 25 ms.
    if (lastAt_) budget = std::max<Duration>(interval, now - *lastAt_);
    measure(took, n, interval, now);
    if (interval <= 0ns) return;

    if (took > Scale(budget, 0.7)) {
        lastTrouble_ = now;
        calmCount_ = 0;
        calmSince_.reset();
        mark(true);
        // Two slow sends among the last eight; the ring then starts empty.
        if (slowCount_ >= 2) {
            clearWindow();
            degrade(interval, true);
        }
    } else if (took < Scale(budget, 0.25)) {
        mark(false);
        calmCount_++;
        if (!calmSince_) calmSince_ = now;
        // Either 25 calm sends or a calm second earns one step, so low frame rates recover too;
        // the count and the timer then start again.
        if (calmCount_ >= kCalmSends || now - *calmSince_ >= kCalmFor) {
            calmCount_ = 0;
            calmSince_ = now;
            recover(interval);
        }
    } else {
        // A middling send ends the calm run without counting as trouble, yet still pushes older
        // slow marks towards the ring's end.
        mark(false);
        calmCount_ = 0;
        calmSince_.reset();
    }
}

void Congestion::WaitedForClient(Duration interval, Duration waited) {
    waitedThisLoop_ = true;
    if (PathClear(interval)) {
        // On a long, clear path late acknowledgements are expected.
        markHold(false);
        return;
    }
    // Reached only when the path is not clear, so waits explained by distance never make measure
    // treat the window as limited.
    winWaited_ += waited;
    lastTrouble_ = clock_();
    markHold(true);
    if (lateCount_ >= 2) {
        clearHolds();
        degrade(interval, false);
    }
}

void Congestion::LoopDone() {
    // Cycles without a wait must be recorded too, or two late ones far apart would look adjacent.
    if (!waitedThisLoop_) markHold(false);
    waitedThisLoop_ = false;
}

void Congestion::degrade(Duration interval, bool slow) {
    if (q_ > kFloorQ) {
        // Quality 70 falls by tens to 30 and then to 25. A stream requested at 25 or below is
        // never lowered.
        q_ = std::max(q_ - kDownStep, kFloorQ);
        noteDip(slow);
        return;
    }
    // At the quality floor only a slow channel earns a longer pause; a late
    // viewer changes nothing.
    if (slow && extraDelay_ < kMaxExtra) {
        // At a 40 ms interval each step adds 10 ms, reaching the 150 ms limit after fifteen.
        extraDelay_ = std::min(extraDelay_ + waitStep(interval), kMaxExtra);
    }
}

void Congestion::recover(Duration interval) {
    // The added pause is withdrawn before any quality comes back.
    if (extraDelay_ > 0ns) {
        extraDelay_ = std::max(extraDelay_ - waitStep(interval), Duration(0));
        return;
    }
    if (wantQ_ > q_) {
        q_ = std::min(q_ + kUpStep, wantQ_);
        noteDip(false);
    }
}

void Congestion::noteDip(bool slow) {
    if (wantQ_ > q_) {
        // Only the first step below the requested quality is logged; later ones just update the
        // lowest value until the quality is back.
        if (!dipAt_) {
            dipAt_ = clock_();
            dipLow_ = q_;
            base::Logf("Screen: quality lowered from the requested %d, now %d - %s", wantQ_, q_,
                       slow ? "frames take too long to send: the channel is not keeping up"
                            : "the viewer is late confirming frames");
        } else {
            dipLow_ = std::min(dipLow_, q_);
        }
        return;
    }
    if (dipAt_) {
        base::Logf("Screen: quality is back at %d after %s, lowest was %d", wantQ_,
                   base::DurationText(RoundTo(clock_() - *dipAt_, 1s)), dipLow_);
        dipAt_.reset();
    }
}

void Congestion::measure(Duration took, std::int64_t n, Duration interval, Time now) {
    // Subtracting took leaves the idle time before this send, so a long send does not itself look
    // like a pause and discard the evidence of a slow path.
    if (lastAt_ && quietBreaksWindow((now - *lastAt_) - took, interval)) {
        winStart_ = now;
        winBytes_ = 0;
        winBusy_ = 0ns;
        winWaited_ = 0ns;
    }
    lastAt_ = now;
    if (!winStart_) winStart_ = now;
    winBytes_ += n;
    if (interval > 0ns && took > interval) winBusy_ += took;

    const Duration span = now - *winStart_;
    if (span < kWindowSpan) return;
    // For a 3 s window, 750 ms of overlong sends and reported waits is enough to call it limited.
    if (winBusy_ + winWaited_ >= span / 4) {
        // The path limited this window: what went through is what it carries.
        const double sample = static_cast<double>(winBytes_) / Seconds(span);
        capacity_ = capacity_ == 0 ? sample : 0.5 * capacity_ + 0.5 * sample;
        capFromBusy_ = winBusy_ >= span / 4;
    } else {
        // Not limited: an estimate from slow sends may grow towards what the
        // encoder wants; any other estimate is stale.
        const double ceiling = static_cast<double>(targetBits_) * 0.125;
        if (capFromBusy_ && ceiling > 0 && ceiling > capacity_) {
            capacity_ = std::min(1.25 * capacity_, ceiling);
        } else {
            capacity_ = 0;
            capFromBusy_ = false;
        }
    }
    winStart_ = now;
    winBytes_ = 0;
    winBusy_ = 0ns;
    winWaited_ = 0ns;
}

void Congestion::NoteRoundTrip(Duration rtt, Duration interval, bool clean) {
    if (rtt <= 0ns) return;
    const Time now = clock_();
    // The first sample is taken whole; later ones move the average by an eighth.
    srtt_ = srtt_ == 0ns ? rtt : srtt_ - srtt_ / 8 + rtt / 8;
    if (clean && (winMin_ == 0ns || rtt < winMin_)) winMin_ = rtt;

    if (clean && (floor_ == 0ns || rtt < floor_)) {
        floor_ = rtt;
        floorAt_ = now;
    } else if (!floorAt_ || now - *floorAt_ > kFloorWindow) {
        // Every 30 s the floor is re-based on the lowest clean round trip of
        // the last window, upward as well as downward.
        if (winMin_ > 0ns) adoptFloor(winMin_);
        floorAt_ = now;
        winMin_ = clean ? rtt : 0ns;
    }

    // Unclean samples neither extend nor break the run. With a floor of 20 ms, eight clean samples
    // between 50 and 60 ms move the floor to the lowest of them.
    if (clean) {
        if (floor_ > 0ns && rtt > 2 * floor_) {
            highCount_++;
            if (highMin_ == 0ns || rtt < highMin_) highMin_ = rtt;
            // A run of clean samples far above the floor: the path changed.
            if (highCount_ >= kHighSamples) {
                adoptFloor(highMin_);
                floorAt_ = now;
                winMin_ = highMin_;
                highCount_ = 0;
                highMin_ = 0ns;
            }
        } else {
            highCount_ = 0;
            highMin_ = 0ns;
        }
    }

    const bool isLong = pathIsLong(interval);
    longCount_ = isLong ? longCount_ + 1 : 0;
    if (longPath_) {
        if (!isLong) {
            longPath_ = false;
            if (backoff_ == 0ns) {
                // Each loss of the long state delays its return longer: 2, 4, 8, 16, then 30 s.
                // This keeps a path near the limits from toggling the backlog window.
                backoff_ = kFirstBackoff;
            } else if (backoff_ < kMaxBackoff) {
                backoff_ = std::min(2 * backoff_, kMaxBackoff);
            }
            longNotBefore_ = now + backoff_;
        }
    } else if (isLong && longCount_ >= 2 && (!longNotBefore_ || now > *longNotBefore_)) {
        longPath_ = true;
    }
}

void Congestion::adoptFloor(Duration v) {
    if (v <= 0ns) return;
    // A floor below three quarters or above twice the old one is treated as a different path, so
    // the penalty earned on the old one is dropped.
    const bool significant = floor_ == 0ns || 4 * v < 3 * floor_ || v > 2 * floor_;
    floor_ = v;
    if (significant) {
        backoff_ = 0ns;
        longNotBefore_.reset();
    }
}

bool Congestion::pathIsLong(Duration interval) const {
    // The smoothed excess over the floor stands for queueing. With a 40 ms interval and a 120 ms
    // floor, 150 ms smoothed is long, but 190 ms exceeds the 60 ms slack and is not.
    return floor_ > 0ns && srtt_ > 0ns && (interval <= 0ns || interval <= floor_) &&
           floor_ <= kLongFloorMax && srtt_ - floor_ <= std::max<Duration>(floor_ / 3, kQueueSlack);
}

bool Congestion::PathClear(Duration interval) const {
    // Unlike longPath_, this ignores the back-off, so late acknowledgements can be excused while
    // Backlog still returns 2.
    return longCount_ >= 2 && pathIsLong(interval);
}

int Congestion::Backlog(Duration interval) const {
    if (interval <= 0ns || !longPath_) return 2;
    // Rounds the round trip up to whole cycles and adds one: 60 ms at a 50 ms interval gives 3,
    // and 100 ms at 40 ms gives 4. AckFlow::Wait proceeds only below this number.
    const std::int64_t n = (srtt_ + interval - 1ns) / interval + 1;
    return static_cast<int>(std::clamp<std::int64_t>(n, 2, 4));
}

bool Congestion::Calm() const {
    return !lastTrouble_ || clock_() - *lastTrouble_ >= 1s;
}

std::int64_t Congestion::CapacityBits() const {
    if (capacity_ <= 0) return 0;
    return static_cast<std::int64_t>(8 * capacity_);
}

std::string PathSummary(const Congestion& c, Congestion::Duration interval) {
    using namespace std::chrono_literals;
    const Congestion::RoundTrip rt = c.RTT();
    // The floor comes from clean round trips only, so it can still be zero when a smoothed value
    // exists.
    if (rt.Floor <= 0ns) return "путь не замерен";
    std::string s = base::Format("оборот %v, дно %v", base::DurationText(RoundTo(rt.Smoothed, 1ms)),
                                 base::DurationText(RoundTo(rt.Floor, 1ms)));
    if (c.PathClear(interval)) s += ", труба пуста";
    return s;
}

}  // namespace node
