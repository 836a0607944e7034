// An ordered, reliable byte stream over the UDP link: numbered data segments
// (kind 4: 32-bit big-endian sequence, then at most 1195 bytes), cumulative
// acknowledgements (kind 5: the next sequence expected), a fixed window of
// 256 unacknowledged segments, retransmission after a time-out and on the
// third duplicate acknowledgement, delayed acknowledgements, and receiver
// flow control by withholding acknowledgements while much is unread.
//
// There is no set-up and no closing exchange: how much a transfer carries is
// agreed elsewhere. The stream fails on Close, when its link's reader stops,
// or when a retransmission cannot be sent; then writes fail, reads return
// what was ready and then the failure.
//
// Threads: one writer, one reader and the link's reader (Accept) may call at
// the same time; a retransmit task and an acknowledgement timer run inside.
// No datagram is sent while the stream's mutex is held. The destructor
// closes the stream and joins both tasks; the writer given must outlive it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>

#include "base/base64.h"
#include "base/error.h"
#include "node/udp/udplink.h"

namespace node {

inline constexpr std::size_t kRelSegmentData = 1195;
inline constexpr std::size_t kRelWindow = 256;
// Segments fewer than this far ahead of the next expected one are held.
inline constexpr std::uint32_t kRelHoldAhead = 512;
// In-order segments since the last acknowledgement that make one go at once.
inline constexpr std::uint32_t kRelAckEvery = 16;
// Acknowledgements stop while more than this is ready and unread ...
inline constexpr std::size_t kRelHoldAbove = 4 * 1024 * 1024;
// ... and resume when a read leaves at most this.
inline constexpr std::size_t kRelResumeAt = 2 * 1024 * 1024;
// Past this much ready, in-order segments are dropped unacknowledged: an
// honest sender stops at kRelHoldAbove plus one window, so only a peer that
// ignores the withheld acknowledgements gets here, and it must not grow our
// memory without bound.
inline constexpr std::size_t kRelReadyCap = 8 * 1024 * 1024;
inline constexpr std::chrono::nanoseconds kRelInitialRTT = std::chrono::milliseconds(120);
inline constexpr std::chrono::nanoseconds kRelMinRTO = std::chrono::milliseconds(120);
inline constexpr std::chrono::nanoseconds kRelMaxRTO = std::chrono::seconds(2);
inline constexpr int kRelFastRetransmitAt = 3;

// The retransmission time-out for a round-trip estimate: three times it,
// within 120 ms and 2 s.
std::chrono::nanoseconds RelRTO(std::chrono::nanoseconds estimate);
// The estimate after a sample: (7 × estimate + sample) / 8, truncated; a
// sample that is not positive leaves it.
std::chrono::nanoseconds RelSmoothRTT(std::chrono::nanoseconds estimate,
                                      std::chrono::nanoseconds sample);

// Waiting times of a reliable stream; the defaults are the ones to run with.
struct RelTimes {
    std::chrono::nanoseconds AckDelay = std::chrono::milliseconds(10);
    std::chrono::nanoseconds RetransmitScan = std::chrono::milliseconds(40);
    std::chrono::nanoseconds FlushPoll = std::chrono::milliseconds(10);
};

class RelConn {
  public:
    explicit RelConn(DatagramWriter& link, RelTimes times = {});
    ~RelConn();
    RelConn(const RelConn&) = delete;
    RelConn& operator=(const RelConn&) = delete;

    // Sends data as consecutive segments, blocking while the window is full.
    // On failure *written (when given) holds the bytes of the segments sent.
    base::Status Write(std::span<const std::uint8_t> data, std::size_t* written = nullptr);
    // At least one byte, blocking until some is ready; after a failure what
    // is still ready, then the failure (kEOF after Close).
    base::Result<std::size_t> Read(std::span<std::uint8_t> buf);
    // A datagram from the link's reader; kinds other than 4 and 5 are
    // ignored, as are payloads shorter than 4 bytes.
    void Accept(std::uint8_t kind, std::span<const std::uint8_t> payload);
    // Succeeds once nothing is unacknowledged; "отправленное так и не
    // подтверждено" when limit passes first. A failed stream is not noticed.
    base::Status Flush(std::chrono::nanoseconds limit);
    // Fails the stream with end of stream.
    void Close();
    // Fails the stream with err (the first failure stays).
    void fail(base::Error err);

    // The most bytes held on the receiving side at once (ready and held
    // ahead of order), for tests and benchmarks.
    std::size_t PeakBufferedForTests() const;

  private:
    struct relSeg {
        std::shared_ptr<const base::Bytes> data;  // header and data, as sent
        std::chrono::steady_clock::time_point sent;
    };

    base::Status writeSegment(std::span<const std::uint8_t> piece);
    void acceptData(std::uint32_t seq, std::span<const std::uint8_t> data);
    void acceptAck(std::uint32_t a);
    void flushAck();
    void timerLoop();
    void retransmitLoop();
    std::size_t pending() const;  // mutex held
    void sendAck(std::uint32_t next);
    void observeRTT(std::chrono::nanoseconds sample);  // mutex held
    std::chrono::nanoseconds rto() const;              // mutex held
    std::size_t readyLen() const { return ready_.size() - readyHead_; }
    void notePeak();  // mutex held

    DatagramWriter& link_;
    const RelTimes times_;

    mutable std::mutex mu_;
    std::uint32_t nextSend_ = 0;
    std::uint32_t base_ = 0;
    std::map<std::uint32_t, relSeg> unacked_;
    std::condition_variable sendSpace_;
    std::condition_variable retransmitWork_;
    int dupAcks_ = 0;
    std::uint32_t fastMark_ = 0xffffffff;
    std::uint32_t expected_ = 0;
    std::map<std::uint32_t, base::Bytes> held_;
    std::size_t heldBytes_ = 0;
    base::Bytes ready_;
    std::size_t readyHead_ = 0;
    std::condition_variable dataReady_;
    std::uint32_t lastAcked_ = 0;
    std::condition_variable timerCv_;
    bool ackArmed_ = false;
    std::chrono::steady_clock::time_point ackDue_;
    bool ackHeld_ = false;
    std::chrono::nanoseconds rtt_ = kRelInitialRTT;
    std::optional<base::Error> failed_;
    bool stopping_ = false;  // the destructor ends the timer
    std::size_t peak_ = 0;

    std::thread timer_;
    std::thread retransmit_;
};

// A stream over link with its tasks started.
std::unique_ptr<RelConn> NewRelConn(DatagramWriter& link, RelTimes times = {});

}  // namespace node
