/*
 * Provides an ordered, reliable byte stream over datagrams that may be lost, repeated or
 * reordered. Write cuts data into numbered segments and keeps each in unacked_ until an
 * acknowledgement passes it; Accept, fed by the link's reader, puts incoming segments in order for
 * Read and handles acknowledgements. One thread sends delayed acknowledgements and another resends
 * overdue segments. All state is guarded by mu_, which is released before anything is sent. The
 * first failure is stored in failed_ and wakes every waiter.
 */
#include "node/udp/relconn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/bigendian.h"

namespace node {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

std::chrono::nanoseconds RelRTO(std::chrono::nanoseconds estimate) {
    // An estimate of 100 ms gives 300 ms, unless the bounds cut it.
    return std::clamp(3 * estimate, kRelMinRTO, kRelMaxRTO);
}

std::chrono::nanoseconds RelSmoothRTT(std::chrono::nanoseconds estimate,
                                      std::chrono::nanoseconds sample) {
    if (sample <= std::chrono::nanoseconds::zero()) return estimate;
    // The new sample weighs one eighth: an estimate of 80 ms and a sample of 160 ms give (560 +
    // 160) / 8 = 90 ms.
    return (7 * estimate + sample) / 8;
}

RelConn::RelConn(DatagramWriter& link, RelTimes times) : link_(link), times_(times) {
    timer_ = std::thread([this] { timerLoop(); });
    retransmit_ = std::thread([this] { retransmitLoop(); });
}

std::unique_ptr<RelConn> NewRelConn(DatagramWriter& link, RelTimes times) {
    return std::make_unique<RelConn>(link, times);
}

RelConn::~RelConn() {
    // Close sets failed_, which ends the retransmit thread; the timer thread leaves only on
    // stopping_. Both must be signalled before the joins.
    Close();
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    timerCv_.notify_all();
    timer_.join();
    retransmit_.join();
}

base::Status RelConn::Write(std::span<const std::uint8_t> data, std::size_t* written) {
    std::size_t done = 0;
    while (done < data.size()) {
        const std::size_t n = std::min(kRelSegmentData, data.size() - done);
        if (auto s = writeSegment(data.subspan(done, n)); !s) {
            // On an error this counts the bytes of the segments before the failing one.
            if (written) *written = done;
            return s;
        }
        done += n;
    }
    if (written) *written = done;
    return {};
}

base::Status RelConn::writeSegment(std::span<const std::uint8_t> piece) {
    std::shared_ptr<const base::Bytes> seg;
    {
        std::unique_lock lock(mu_);
        // A full window blocks the writer here until an acknowledgement frees a place or the
        // stream fails.
        sendSpace_.wait(lock, [&] { return failed_ || pending() < kRelWindow; });
        if (failed_) return base::Fail(*failed_);
        const std::uint32_t seq = nextSend_++;
        auto b = std::make_shared<base::Bytes>(4 + piece.size());
        base::PutBE32(b->data(), seq);
        if (!piece.empty()) std::memcpy(b->data() + 4, piece.data(), piece.size());
        seg = b;
        // Stored before it is sent, so an acknowledgement that comes back at once finds it. The
        // shared pointer keeps the bytes alive for the send below even if that acknowledgement
        // erases the entry.
        unacked_[seq] = relSeg{seg, Clock::now()};
    }
    retransmitWork_.notify_all();
    // A failed send leaves the segment stored; the retransmit task tries it
    // again.
    return link_.Write(kUDPData, *seg);
}

void RelConn::Accept(std::uint8_t kind, std::span<const std::uint8_t> payload) {
    if (payload.size() < 4) return;
    const std::uint32_t seq = base::GetBE32(payload.data());
    if (kind == kUDPData) {
        acceptData(seq, payload.subspan(4));
    } else if (kind == kUDPAck) {
        acceptAck(seq);
    }
}

void RelConn::acceptData(std::uint32_t seq, std::span<const std::uint8_t> data) {
    std::optional<std::uint32_t> ackNow;
    {
        std::lock_guard lock(mu_);
        bool inOrder = false;
        if (seq == expected_) {
            // With the buffer full the segment is dropped unacknowledged and expected_ stays put,
            // so the sender will send it again.
            if (readyLen() >= kRelReadyCap) return;
            ready_.insert(ready_.end(), data.begin(), data.end());
            ++expected_;
            // Segments that waited for the gap follow at once: with 6 and 7 held, the arrival of 5
            // moves expected_ from 5 to 8.
            for (auto it = held_.find(expected_); it != held_.end() && readyLen() < kRelReadyCap;
                 it = held_.find(expected_)) {
                ready_.insert(ready_.end(), it->second.begin(), it->second.end());
                heldBytes_ -= it->second.size();
                held_.erase(it);
                ++expected_;
            }
            inOrder = true;
            dataReady_.notify_all();
        } else if (seq - expected_ < kRelHoldAhead && seq > expected_) {
            auto& slot = held_[seq];
            // A new slot is empty and subtracts nothing; a repeated segment takes out its old size
            // first, so heldBytes_ counts it once.
            heldBytes_ -= slot.size();
            slot.assign(data.begin(), data.end());
            heldBytes_ += slot.size();
        }
        notePeak();
        // A slow reader holds back acknowledgements, which fills the sender's window and in time
        // blocks its writes. Read lifts this at kRelResumeAt.
        if (readyLen() > kRelHoldAbove) ackHeld_ = true;
        // A gap or a repeat is acknowledged at once: the unchanged number tells the sender what is
        // missing, or replaces a lost acknowledgement. Segments in order wait for kRelAckEvery of
        // them or for the timer.
        if (!ackHeld_ && (!inOrder || expected_ - lastAcked_ >= kRelAckEvery)) {
            lastAcked_ = expected_;
            ackNow = expected_;
        } else if (!ackArmed_ && !ackHeld_) {
            ackArmed_ = true;
            ackDue_ = Clock::now() + times_.AckDelay;
            timerCv_.notify_all();
        }
    }
    if (ackNow) sendAck(*ackNow);
}

void RelConn::acceptAck(std::uint32_t a) {
    std::shared_ptr<const base::Bytes> resend;
    {
        std::lock_guard lock(mu_);
        // The value names the next segment wanted, so all below it have arrived: with base_ at 10,
        // a value of 13 frees 10, 11 and 12.
        if (a > base_) {
            const auto now = Clock::now();
            // Only stored segments are visited, so a bogus far-ahead value
            // costs no more than the window.
            auto end = unacked_.lower_bound(a);
            for (auto it = unacked_.lower_bound(base_); it != end; ++it)
                observeRTT(now - it->second.sent);
            unacked_.erase(unacked_.lower_bound(base_), end);
            base_ = a;
            dupAcks_ = 0;
        } else if (a == base_ && !unacked_.empty()) {
            ++dupAcks_;
            auto it = unacked_.find(base_);
            // Repeated acknowledgements for base_ suggest that this segment was lost, so it is
            // resent without waiting for the timeout. fastMark_ limits this to once per base_.
            if (dupAcks_ >= kRelFastRetransmitAt && fastMark_ != base_ && it != unacked_.end()) {
                fastMark_ = base_;
                // The new send time keeps the retransmit thread from sending the same segment
                // again right away.
                it->second.sent = Clock::now();
                resend = it->second.data;
            }
        }
    }
    sendSpace_.notify_all();
    if (resend) (void)link_.Write(kUDPData, *resend);
}

void RelConn::flushAck() {
    std::optional<std::uint32_t> ack;
    {
        std::lock_guard lock(mu_);
        ackArmed_ = false;
        // Another acknowledgement may have gone out, or holding may have begun, between the
        // timer's expiry and this lock.
        if (failed_ || ackHeld_ || lastAcked_ == expected_) return;
        lastAcked_ = expected_;
        ack = expected_;
    }
    sendAck(*ack);
}

void RelConn::timerLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        timerCv_.wait(lock, [&] { return stopping_ || ackArmed_; });
        if (stopping_) return;
        // Ends early when the timer is stopped (a failure) or the stream
        // goes away; an armed timer is never pushed back.
        if (timerCv_.wait_until(lock, ackDue_, [&] { return stopping_ || !ackArmed_; })) continue;
        // flushAck takes mu_ itself, so holding it here would deadlock.
        lock.unlock();
        flushAck();
        lock.lock();
    }
}

void RelConn::retransmitLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        retransmitWork_.wait(lock, [&] { return failed_ || !unacked_.empty(); });
        if (failed_) return;
        const auto timeout = rto();
        const auto now = Clock::now();
        std::vector<std::shared_ptr<const base::Bytes>> due;
        for (auto& [seq, seg] : unacked_) {
            if (now - seg.sent >= timeout) {
                // Marked as sent while still locked; the sends come after the unlock, so readers
                // and writers are not held up by the link.
                seg.sent = now;
                due.push_back(seg.data);
            }
        }
        lock.unlock();
        for (const auto& seg : due) {
            if (auto s = link_.Write(kUDPData, *seg); !s) {
                // A link error during a resend ends the whole stream, and fail needs the mutex
                // that was released above.
                fail(s.error());
                return;
            }
        }
        lock.lock();
        // New writes also notify this condition, but only a failure ends the pause early, so scans
        // keep their interval.
        retransmitWork_.wait_for(lock, times_.RetransmitScan, [&] { return failed_.has_value(); });
    }
}

base::Result<std::size_t> RelConn::Read(std::span<std::uint8_t> buf) {
    std::optional<std::uint32_t> ack;
    std::size_t n = 0;
    {
        std::unique_lock lock(mu_);
        dataReady_.wait(lock, [&] { return failed_ || readyLen() > 0; });
        // Bytes received before a failure are still handed out; the error shows only once the
        // buffer is empty.
        if (readyLen() == 0) return base::Fail(*failed_);
        n = std::min(buf.size(), readyLen());
        std::memcpy(buf.data(), ready_.data() + readyHead_, n);
        readyHead_ += n;
        if (readyHead_ == ready_.size()) {
            ready_.clear();
            readyHead_ = 0;
        } else if (readyHead_ >= (1u << 20) && readyHead_ * 2 >= ready_.size()) {
            // Used bytes are removed only past 1 MiB and when they make up at least half: a 3 MiB
            // buffer is compacted after 1.5 MiB is read, so no more bytes are moved than were
            // consumed.
            ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(readyHead_));
            readyHead_ = 0;
        }
        if (ackHeld_ && readyLen() <= kRelResumeAt) {
            ackHeld_ = false;
            lastAcked_ = expected_;
            // The sender may be stalled on a full window, so it is told at once instead of after
            // the delay.
            ack = expected_;
        }
    }
    if (ack) sendAck(*ack);
    return n;
}

base::Status RelConn::Flush(std::chrono::nanoseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        {
            std::lock_guard lock(mu_);
            if (pending() == 0) return {};
        }
        if (Clock::now() >= deadline) return base::Fail("отправленное так и не подтверждено");
        // Sleeps for the poll interval or the time left, whichever is shorter, and never for a
        // negative time.
        std::this_thread::sleep_for(std::min<std::chrono::nanoseconds>(
            times_.FlushPoll, std::max<std::chrono::nanoseconds>(deadline - Clock::now(), {})));
    }
}

void RelConn::Close() {
    fail(base::Error("EOF").WithTag(base::kEOF));
}

void RelConn::fail(base::Error err) {
    {
        std::lock_guard lock(mu_);
        // The first cause stays, so a later Close does not replace a link error with end of
        // stream.
        if (!failed_) failed_ = std::move(err);
        ackArmed_ = false;
    }
    timerCv_.notify_all();
    dataReady_.notify_all();
    sendSpace_.notify_all();
    retransmitWork_.notify_all();
}

std::size_t RelConn::PeakBufferedForTests() const {
    std::lock_guard lock(mu_);
    return peak_;
}

// Counts segments, not bytes, and needs mu_ held by the caller.
std::size_t RelConn::pending() const {
    return unacked_.size();
}

// Losing one is tolerable because the number is cumulative: a later acknowledgement covers it.
void RelConn::sendAck(std::uint32_t next) {
    std::uint8_t b[4];
    base::PutBE32(b, next);
    (void)link_.Write(kUDPAck, b);
}

void RelConn::observeRTT(std::chrono::nanoseconds sample) {
    rtt_ = RelSmoothRTT(rtt_, sample);
}

std::chrono::nanoseconds RelConn::rto() const {
    return RelRTO(rtt_);
}

void RelConn::notePeak() {
    // Counts both the ordered bytes not yet read and those held behind a gap.
    peak_ = std::max(peak_, readyLen() + heldBytes_);
}

}  // namespace node
