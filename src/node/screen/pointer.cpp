/*
 * Turns polled pointer positions into packets for the stream's sender. ReportPointer handles the
 * first position on the caller's thread and then moves the watch into a polling thread, so the
 * watch needs no lock. On each tick Next decides whether a position is due, and a packet that
 * Offer refuses is made up through Owe. PointerStop owns the thread and its stop signal.
 */
#include "node/screen/pointer.h"

#include <cmath>
#include <cstdlib>
#include <thread>

#include "base/done.h"
#include "node/screen/frame.h"

namespace node {

PointerWatch::Report PointerWatch::Next(node::Point p) {
    const bool changed = !seen_ || p != last_;
    wasFirst_ = !seen_;
    last_ = p;
    seen_ = true;
    if (!changed && !owed_) return {};
    owed_ = false;
    // The first position is reported even if it matches a commanded move. A suppressed one is
    // already stored in last_, so a pointer resting there stays unreported.
    if (!wasFirst_ && echo(p)) return {};
    return {Native(p), true};
}

node::Point PointerWatch::Native(node::Point p) const {
    // With Origin (1440, 0) and Scale 2, the point (1500, 20) becomes (120, 40).
    const node::Point d{p.X - Origin.X, p.Y - Origin.Y};
    if (Scale <= 0 || Scale == 1) return d;
    return {static_cast<int>(std::round(d.X * Scale)), static_cast<int>(std::round(d.Y * Scale))};
}

bool PointerWatch::echo(node::Point p) {
    if (Echoes == nullptr || !Place) return false;
    const std::size_t n = Echoes->copyTo(recent_);
    for (std::size_t i = 0; i < n; ++i) {
        const auto at = Place(recent_[i]);
        if (at && std::abs(at->X - p.X) <= 1 && std::abs(at->Y - p.Y) <= 1) return true;
    }
    return false;
}

void PointerWatch::Owe() {
    if (wasFirst_) {
        // A lost first report is retried as a first one, so the echo check is skipped again.
        seen_ = false;
    } else {
        owed_ = true;
    }
}

struct PointerStop::State {
    base::Done stop;
    std::thread thread;
};

PointerStop::PointerStop() = default;

PointerStop::~PointerStop() {
    (*this)();
}

PointerStop::PointerStop(PointerStop&&) noexcept = default;

PointerStop& PointerStop::operator=(PointerStop&& o) noexcept {
    if (this != &o) {
        (*this)();
        st_ = std::move(o.st_);
    }
    return *this;
}

void PointerStop::operator()() {
    if (!st_) return;
    st_->stop.Raise();
    if (st_->thread.joinable()) st_->thread.join();
    st_.reset();
}

namespace {

base::Bytes PositionPacket(Sender& sender, node::Point at) {
    return PackCursorPos([&sender](std::size_t n) { return sender.Buffer(n); }, at.X, at.Y);
}

}  // namespace

PointerStop ReportPointer(Sender& sender, PointerWatch watch, PointerPos position,
                          std::chrono::nanoseconds tick) {
    if (position) {
        if (auto p = position()) {
            if (auto r = watch.Next(*p); r.Due) {
                // A failed sender is the stream loop's to notice.
                (void)sender.Send({PositionPacket(sender, r.At), false, false, true});
            }
        }
    }
    PointerStop stop;
    stop.st_ = std::make_unique<PointerStop::State>();
    // The state lives on the heap, so this reference stays valid when the PointerStop is moved.
    base::Done& done = stop.st_->stop;
    stop.st_->thread = std::thread(
        [&sender, &done, watch = std::move(watch), position = std::move(position), tick]() mutable {
            auto next = std::chrono::steady_clock::now() + tick;
            while (!done.WaitUntil(next)) {
                next += tick;
                // Ticks missed while the machine was busy are not made up.
                if (const auto now = std::chrono::steady_clock::now(); next < now)
                    next = now + tick;
                if (!position) continue;
                // A tick without a position leaves the watch untouched, including any owed report.
                const auto p = position();
                if (!p) continue;
                const auto r = watch.Next(*p);
                if (!r.Due) continue;
                if (!sender.Offer({PositionPacket(sender, r.At), false, false, true})) watch.Owe();
            }
        });
    return stop;
}

}  // namespace node
