/*
 * Carries captured sound to a connection without letting a slow connection hold up the capture. A
 * reader thread polls the source into a bounded queue, while the thread that called streamAudio
 * pops, converts and writes. Reads pushed out of a full queue are counted, and that count, looked
 * at once per window, sets the decimation of an ADPCM stream. steadySource wraps a capture and
 * passes off a lost device as empty reads until it is back or the time to give up has come.
 */
#include "node/sound/engine.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <thread>
#include <utility>

#include "base/bigendian.h"
#include "base/done.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/log.h"
#include "node/sound/adpcm.h"

namespace node {
namespace {

using std::chrono::nanoseconds;

std::string lostText(std::int64_t reads, nanoseconds interval) {
    return base::DurationText(RoundTo(interval * reads, std::chrono::milliseconds(10)));
}

// The hand-off between reader and sender: never blocks the reader.
class readQueue {
  public:
    // Adds a read; a full queue first loses its oldest. True when one was lost.
    bool Push(std::vector<std::uint8_t> b) {
        std::lock_guard lock(mu_);
        bool lost = false;
        if (q_.size() >= kAudioQueue) {
            q_.pop_front();
            lost = true;
        }
        q_.push_back(std::move(b));
        cv_.notify_all();
        return lost;
    }
    void Close() {
        std::lock_guard lock(mu_);
        closed_ = true;
        cv_.notify_all();
    }

    enum class Got { Read, Closed, Timeout };
    // The oldest read; once closed and empty, Closed; Timeout at until.
    Got Pop(std::vector<std::uint8_t>& out, std::chrono::steady_clock::time_point until) {
        std::unique_lock lock(mu_);
        // The predicate is checked once more at the deadline, so a queued read wins over Timeout
        // even when until has passed. Reads queued before Close are likewise handed out before
        // Closed.
        if (!cv_.wait_until(lock, until, [this] { return !q_.empty() || closed_; })) {
            return Got::Timeout;
        }
        if (q_.empty()) return Got::Closed;
        out = std::move(q_.front());
        q_.pop_front();
        return Got::Read;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::vector<std::uint8_t>> q_;
    bool closed_ = false;
};

void readLoop(audioSource& src, readQueue& q, std::atomic<std::int64_t>& lost,
              const base::Done& stop) {
    const nanoseconds every = src.Interval();
    auto next = std::chrono::steady_clock::now();
    while (!stop.Raised()) {
        auto r = src.Read();
        if (!r) {
            base::Logf("Звук: захват остановлен (%v)", r.error());
            break;
        }
        // Empty reads stay out of the queue, so that in silence Pop times out and the keep-alive
        // is sent.
        if (!r->empty() && q.Push(std::move(*r))) ++lost;
        // Ticks that passed while a read took long are skipped, not made up.
        next += every;
        const auto now = std::chrono::steady_clock::now();
        // With 20 ms ticks, a read that took 50 ms is followed by one read at once, not by two.
        if (next < now) next = now;
        if (stop.WaitUntil(next)) break;
    }
    // Reached on every way out of the loop; without it the sender would go on sending silence at
    // each timeout.
    q.Close();
}

// Builds and writes one chunk of read; an empty payload sends nothing.
base::Status sendRead(base::Conn& conn, std::vector<std::uint8_t>& out,
                      const std::vector<std::uint8_t>& read, const audioPlan& plan,
                      adpcmEncoder& enc, int decimation, nanoseconds deadline) {
    out.assign(4, 0);
    if (plan.Codec == "adpcm") {
        enc.encode(out, read, plan.SourceChannels, decimation);
    } else if (plan.Format.Channels >= plan.SourceChannels) {
        out.insert(out.end(), read.begin(), read.end());
    } else {
        monoPCM(out, read, plan.SourceChannels);
    }
    const std::size_t n = out.size() - 4;
    // The encoder may have kept all samples pending; that counts as success, and the stream goes
    // on.
    if (n == 0) return {};
    base::PutBE32(out.data(), static_cast<std::uint32_t>(n));
    conn.SetWriteDeadline(base::After(deadline));
    return conn.Write(out);
}

}  // namespace

// One bad window halves the rate, but going back takes two clean ones in a row; a loss below
// kHalveAfterLost only restarts that count. With Decimation 2, the deltas 0, 1, 0, 0 lead back to
// 1 only at the last.
void evaluateWindow(rateState& st, std::int64_t delta, bool adpcm, nanoseconds interval) {
    if (delta > 0) {
        base::Logf("Звук: канал не тянет, выброшено кусков: %d (примерно %s звука)", delta,
                   lostText(delta, interval));
    }
    if (!adpcm) return;
    if (delta >= kHalveAfterLost) {
        if (st.Decimation == 1) {
            st.Decimation = 2;
            base::LogLine("Звук: перешли на половинную частоту, чтобы поток проходил");
        }
        st.Quiet = 0;
    } else if (delta > 0) {
        st.Quiet = 0;
    } else if (st.Decimation == 2 && ++st.Quiet >= 2) {
        st.Decimation = 1;
        st.Quiet = 0;
        base::LogLine("Звук: канал справляется — вернули полную частоту");
    }
}

void streamAudio(base::Conn& conn, audioSource& src, const audioPlan& plan,
                 const AudioTimes& times) {
    readQueue q;
    base::Done stop;
    std::atomic<std::int64_t> lost{0};
    const nanoseconds interval = src.Interval();
    // Declared after q, stop and lost, which the thread uses by reference, so it is joined before
    // they are destroyed.
    std::jthread reader([&] { readLoop(src, q, lost, stop); });

    adpcmEncoder enc;
    rateState rate;
    std::int64_t lastLost = 0;
    auto windowStart = std::chrono::steady_clock::now();
    auto keepAlive = windowStart + times.KeepAlive;
    std::vector<std::uint8_t> out, read;
    const bool adpcm = plan.Codec == "adpcm";
    for (;;) {
        const readQueue::Got got = q.Pop(read, keepAlive);
        if (got == readQueue::Got::Closed) break;
        // With decimation 2 and a stereo source the silence is 64 bytes, or 16 frames: enough for
        // 6 codes even when the encoder had nothing pending.
        if (got == readQueue::Got::Timeout) {
            // Silence of 4 × decimation² frames of the source, converted
            // like any read, so that the viewer can tell quiet from dead.
            read.assign(static_cast<std::size_t>(8 * plan.SourceChannels * rate.Decimation *
                                                 rate.Decimation),
                        0);
        }
        if (!sendRead(conn, out, read, plan, enc, rate.Decimation, times.WriteDeadline)) break;
        const auto now = std::chrono::steady_clock::now();
        keepAlive = now + times.KeepAlive;
        if (now - windowStart >= times.Window) {
            const std::int64_t total = lost.load();
            evaluateWindow(rate, total - lastLost, adpcm, interval);
            lastLost = total;
            windowStart = now;
        }
    }
    const std::int64_t delta = lost.load() - lastLost;
    if (delta > 0) {
        base::Logf("Звук: связь оборвалась, всего выброшено кусков: %d (примерно %s звука)", delta,
                   lostText(delta, interval));
    }
    // The jthread joins on leaving the scope; after a failed write that join would otherwise last
    // as long as the capture runs.
    stop.Raise();
}

// first is asked for its format and interval before it is moved into cur_, so cur_ has to be
// declared after want_ and every_.
steadySource::steadySource(OpenCaptureFunc open, std::unique_ptr<SoundCapture> first,
                           AudioTimes times, Clock now)
    : open_(std::move(open)),
      want_{first->Format().Rate, first->Format().Channels, 16},
      every_(first->Interval()),
      times_(times),
      now_(std::move(now)),
      cur_(std::move(first)) {}

// While open, either cur_ is set or lost_ holds the start of the loss. An error ends readLoop, so
// a broken capture or a failed reopening gives an empty read instead, until GiveUp has passed.
base::Result<std::vector<std::uint8_t>> steadySource::Read() {
    std::lock_guard lock(mu_);
    if (closed_) return base::Fail("захват звука закрыт");
    const Time now = now_();
    if (cur_) {
        auto r = cur_->Read();
        if (r) {
            // Only a read that worked ends the loss. Reopening does not, so a device that opens
            // and fails at once neither restarts the GiveUp time nor escapes the Reopen pause.
            lost_.reset();
            why_.reset();
            return r;
        }
        base::Logf("Звук: захват прервался (%v) — переспрашиваем устройство вывода", r.error());
        cur_->Close();
        cur_.reset();
        why_ = r.error();
        if (!lost_) {
            lost_ = now;
            next_ = now;
        } else {
            next_ = now + times_.Reopen;
        }
        return std::vector<std::uint8_t>{};
    }
    if (now < next_) return std::vector<std::uint8_t>{};
    if (now - *lost_ > times_.GiveUp) {
        return base::Fail(base::Errorf("устройство вывода не вернулось за %s: %w",
                                       base::DurationText(times_.GiveUp),
                                       why_.value_or(base::Error("?"))));
    }
    next_ = now + times_.Reopen;
    auto c = open_();
    if (!c) {
        why_ = c.error();
        return std::vector<std::uint8_t>{};
    }
    const AudioFormat got = (*c)->Format();
    // streamAudio keeps one plan for its whole run, so another rate or channel count cannot
    // continue the same stream.
    if (got.Rate != want_.Rate || got.Channels != want_.Channels) {
        (*c)->Close();
        return base::Fail(
            base::Format("устройство сменилось на другое (было %d Гц/%d кан., стало %d Гц/%d кан.)",
                         want_.Rate, want_.Channels, got.Rate, got.Channels));
    }
    base::Logf("Звук: устройство вывода вернулось через %s, поток не прерывался",
               base::DurationText(RoundTo(now - *lost_, std::chrono::milliseconds(1))));
    cur_ = std::move(*c);
    why_.reset();
    return std::vector<std::uint8_t>{};
}

// Waits for a Read in progress, even one that is opening a device, as both hold mu_. Later Reads
// fail before they reach open_, so nothing is reopened.
void steadySource::Close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (cur_) {
        cur_->Close();
        cur_.reset();
    }
}

}  // namespace node
