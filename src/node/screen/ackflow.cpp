/*
 * Throttles a picture stream by its viewer's acknowledgement bytes. AckReader's thread passes byte
 * counts to NoteAcks; the stream thread records sends through NoteSent and calls Wait, which marks
 * what was sent since the last call and blocks until the backlog is below the window Congestion
 * allows. Counters and times cross threads as atomics, while the mutex and wake_ carry only the
 * signal to look again. Pace is separate arithmetic on one cycle's durations.
 */
#include "node/screen/ackflow.h"

#include <algorithm>
#include <array>

#include "base/duration.h"
#include "base/log.h"

namespace node {

namespace {

using std::chrono::nanoseconds;
using SteadyClock = std::chrono::steady_clock;

std::int64_t Nanos(SteadyClock::time_point t) {
    return std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

AckFlow::AckFlow(bool ack, std::string remote, AckTimes times)
    : ack_(ack), remote_(std::move(remote)), times_(times) {}

void AckFlow::NoteAcks(std::size_t n) {
    acked_.fetch_add(n);
    lastAck_.store(Nanos(SteadyClock::now()));
    {
        // The flag outlives the notification, so a signal sent before Wait reaches the condition
        // variable ends its next sleep at once instead of being lost.
        std::lock_guard lock(mu_);
        wake_ = true;
    }
    cv_.notify_one();
}

void AckFlow::NoteSent(SteadyClock::time_point at) {
    sent_.fetch_add(1);
    lastSend_.store(Nanos(at));
}

void AckFlow::Cancel() {
    cancelled_.store(true);
    {
        std::lock_guard lock(mu_);
        wake_ = true;
    }
    cv_.notify_all();
}

std::size_t AckFlow::ackedCount(Congestion& cong, nanoseconds interval) {
    const auto r = backlog_.Len(acked_.load());
    const std::int64_t lastAck = lastAck_.load();
    // A mark can also go through forgiveness; if the last acknowledgement predates its send, the
    // difference is negative and NoteRoundTrip ignores it.
    if (r.Removed && r.Removed->at != 0 && lastAck != 0) {
        cong.NoteRoundTrip(nanoseconds(lastAck - r.Removed->at), interval, r.Removed->easy);
    }
    return r.Left;
}

bool AckFlow::Wait(Congestion& cong, nanoseconds interval) {
    if (!ack_) return true;
    // The mark covers pictures sent after the previous Wait, so it must take that call's
    // hadToWait_ before the flag is cleared; pictures sent after a wait give a round trip that is
    // not clean.
    backlog_.Mark(sent_.load(), lastSend_.load(), !hadToWait_);
    hadToWait_ = false;

    const auto deadline = SteadyClock::now() + times_.Limit;
    auto waitStart = SteadyClock::now();
    bool waited = false;
    for (;;) {
        if (cancelled_.load()) return false;
        const std::size_t left = ackedCount(cong, interval);
        auto now = SteadyClock::now();
        if (left < static_cast<std::size_t>(cong.Backlog(interval))) {
            if (waited) {
                hadToWait_ = true;
                cong.WaitedForClient(interval, now - waitStart);
            }
            return true;
        }
        if (now > deadline) {
            base::Logf("Экран: %s не подтверждает кадры %s — отключаем", remote_,
                       base::DurationText(times_.Limit));
            return false;
        }
        // With the default floor and a smoothed round trip under 375 ms, a silent viewer is
        // forgiven after about 1.5 s and 3 s, and the request at 4.5 s is refused. Each
        // forgiveness restarts waitStart but leaves the deadline alone.
        if (now - waitStart >= ForgiveAfter(cong.RTT().Smoothed, times_.ForgiveFloor)) {
            const std::uint64_t acked = acked_.load();
            if (!forgiveness_.Allow(acked)) {
                base::Logf(
                    "Экран: %s не отвечает: простили %d кадра подряд, а подтверждений так и нет — "
                    "обрываем показ, пусть переоткроет",
                    remote_, forgiveness_.Silent());
                return false;
            }
            backlog_.Forgive(acked);
            waitStart = SteadyClock::now();
            waited = true;
            continue;
        }
        // Sleeping one interval at most brings the loop back to the forgiveness and deadline
        // checks even when no signal comes.
        const auto until = now + std::min<nanoseconds>(deadline - now, interval);
        std::unique_lock lock(mu_);
        cv_.wait_until(lock, until, [this] { return wake_; });
        wake_ = false;
        waited = true;
    }
}

AckReader::AckReader(base::LineReader& reader, AckFlow& flow, nanoseconds readDeadline)
    : reader_(reader) {
    thread_ = std::thread([this, &flow, readDeadline] {
        std::array<std::uint8_t, 256> buf{};
        while (!stop_.load()) {
            reader_.Source().SetReadDeadline(base::After(readDeadline));
            auto n = reader_.Read(buf);
            if (n) {
                flow.NoteAcks(*n);
                continue;
            }
            // A time-out only renews the deadline. Any other failure means the
            // viewer is gone (or the stream is closing): no acknowledgement
            // will come, so the flow's wait ends now rather than after its
            // forgiveness runs out.
            if (!base::Is(n.error(), base::kTimeout)) {
                if (!stop_.load()) flow.Cancel();
                break;
            }
        }
        // Raised as the thread's last act, on every way out of the loop, because Stop keeps poking
        // the read deadline until it sees this.
        ended_.Raise();
    });
}

AckReader::~AckReader() {
    Stop();
}

void AckReader::Stop() {
    stop_.store(true);
    if (!thread_.joinable()) return;
    // The reader may renew its deadline just after this one is set, so poke
    // it until it has seen the stop flag.
    while (!ended_.Raised()) {
        reader_.Source().SetReadDeadline(SteadyClock::now());
        ended_.WaitFor(std::chrono::milliseconds(10));
    }
    thread_.join();
}

Pacing Pace(nanoseconds elapsed, nanoseconds capture, nanoseconds engineWait, int cpu,
            nanoseconds extraDelay) {
    Pacing p;
    p.Work = std::max(elapsed - capture - engineWait, nanoseconds::zero());
    // At cpu 25, 10 ms of work asks for a 40 ms cycle; if 30 ms have already elapsed, the sleep is
    // 10 ms. A cpu of zero or less adds no stretch, leaving only extraDelay to cause a sleep.
    nanoseconds pace = cpu > 0 ? p.Work * 100 / cpu : p.Work;
    pace = std::max(pace, extraDelay);
    p.Sleep = std::max(pace - elapsed, nanoseconds::zero());
    return p;
}

}  // namespace node
