// The packet sender of a screen stream: after the header every byte to the
// viewer goes through one background thread that owns the writing end of the
// connection, writes queued packets one at a time, times each write for
// congestion control and recycles packet buffers.
//
// Threads: Send, Offer, Buffer and Drain may be called from any thread (the
// stream loop and the pointer reporter share one sender); Close once, by the
// owner, after the last Send or Offer. The destructor closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/net.h"

namespace node {

// One packet to send.
struct OutPacket {
    base::Bytes Data;       // the complete packet, length word included
    bool Key = false;       // carries an H.264 key frame (for a direct path)
    bool UDP = false;       // goes over the direct path instead of the connection
    bool NoReport = false;  // its write is not reported
};

// One finished write.
struct SendReport {
    std::chrono::nanoseconds Took{0};
    std::int64_t N = 0;
};

// Sends one packet over a direct datagram path.
using Direct = std::function<base::Status(std::span<const std::uint8_t> data, bool key)>;

inline constexpr std::chrono::seconds kSendTimeout{20};

class Sender {
  public:
    // Starts the sending thread on conn, which must outlive the sender.
    // direct may be empty; a packet marked UDP then fails the sender.
    // writeTimeout bounds the write of one packet. failed, when present, is
    // called once, on the sending thread, at the first failed write: the
    // stream ends then rather than at its next packet.
    Sender(base::Conn& conn, Direct direct, std::chrono::nanoseconds writeTimeout = kSendTimeout,
           std::function<void()> failed = {});
    ~Sender();
    Sender(const Sender&) = delete;
    Sender& operator=(const Sender&) = delete;

    // Queues the packet, waiting while the one slot is taken. Returns the
    // first write error once one happened.
    base::Status Send(OutPacket p);
    // Queues the packet only when the slot is free; never waits. A packet not
    // taken gives its buffer back to the pool.
    bool Offer(OutPacket p);
    // A buffer of length n for the next packet, from the pool when one there
    // is big enough. A reused buffer keeps its old bytes.
    base::Bytes Buffer(std::size_t n);
    // Calls f with every report now waiting, oldest first; never waits.
    void Drain(const std::function<void(const SendReport&)>& f);
    // Takes no more packets, lets the queued one be written and waits for the
    // sending thread to end. Idempotent.
    void Close();
    // The first write error, once there was one.
    std::optional<base::Error> Failure();

    static constexpr std::size_t kReports = 64;
    static constexpr std::size_t kFree = 3;

  private:
    void run();
    void fail(base::Error err);
    void recycle(base::Bytes b);

    base::Conn& conn_;
    Direct direct_;
    std::chrono::nanoseconds writeTimeout_;
    std::function<void()> failed_;

    // Guards the slot, the queues and the state flags.
    std::mutex qmu_;
    std::condition_variable slotFree_;  // the slot emptied, or the thread ended
    std::condition_variable slotFull_;  // a packet entered, or the queue closed
    std::optional<OutPacket> slot_;
    bool closed_ = false;
    bool done_ = false;
    std::deque<SendReport> reports_;
    std::vector<base::Bytes> free_;

    std::mutex mu_;  // guards err_
    std::optional<base::Error> err_;

    std::thread thread_;
};

// Starts a sender on conn; the screen stream passes no direct path.
std::unique_ptr<Sender> StartSender(base::Conn& conn, Direct direct = {},
                                    std::chrono::nanoseconds writeTimeout = kSendTimeout,
                                    std::function<void()> failed = {});

}  // namespace node
