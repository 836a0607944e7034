// Flow control of a screen stream whose viewer acknowledges pictures: the
// counters shared by the acknowledgement reader, the stream loop and its
// sends; the wait at the start of every loop cycle until only a few cycles'
// pictures are unacknowledged (forgiving, then dropping, a silent viewer);
// and the pacing sleep that keeps a stream within its share of a core.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "base/done.h"
#include "base/linereader.h"
#include "node/screen/backlog.h"
#include "node/screen/congestion.h"

namespace node {

struct AckTimes {
    // One wait gives up after this long.
    std::chrono::nanoseconds Limit = std::chrono::seconds(15);
    // Forgiveness comes after four round trips, but never before this.
    std::chrono::nanoseconds ForgiveFloor = kForgiveFloor;
    // The acknowledgement reader renews its read deadline this often.
    std::chrono::nanoseconds ReadDeadline = std::chrono::seconds(15);
};

// Threads: NoteAcks from the acknowledgement reader; NoteSent, Wait and the
// rest from the stream thread; Cancel from any thread.
class AckFlow {
  public:
    AckFlow(bool ack, std::string remote, AckTimes times = {});

    // n acknowledgement bytes arrived; wakes a waiting Wait.
    void NoteAcks(std::size_t n);
    // A picture packet was handed to the sender at `at`.
    void NoteSent(std::chrono::steady_clock::time_point at);

    // Before a loop cycle: waits until fewer than the controller's window of
    // cycles are unacknowledged. False when the viewer is given up on (logged)
    // or Cancel was called; true at once without acknowledgements.
    bool Wait(Congestion& cong, std::chrono::nanoseconds interval);

    // Makes a running and every later Wait return false.
    void Cancel();

    std::uint64_t acknowledgedForTests() const { return acked_.load(); }
    std::uint64_t sent() const { return sent_.load(); }

  private:
    // Removes the acknowledged marks, feeds the controller a round trip, and
    // returns the marks left.
    std::size_t ackedCount(Congestion& cong, std::chrono::nanoseconds interval);

    const bool ack_;
    const std::string remote_;
    const AckTimes times_;

    std::atomic<std::uint64_t> acked_{0};
    std::atomic<std::int64_t> lastAck_{0};  // steady-clock nanoseconds, 0 before the first
    std::atomic<std::uint64_t> sent_{0};
    std::atomic<std::int64_t> lastSend_{0};

    // The wake-up queue: room for one signal.
    std::mutex mu_;
    std::condition_variable cv_;
    bool wake_ = false;
    std::atomic<bool> cancelled_{false};

    FrameBacklog backlog_;
    Forgiveness forgiveness_;
    bool hadToWait_ = false;
};

// Reads acknowledgement bytes on its own thread until the connection fails
// (which cancels the flow: the viewer is gone) or Stop is called; the
// destructor stops. The reader and the flow must outlive it.
class AckReader {
  public:
    AckReader(base::LineReader& reader, AckFlow& flow, std::chrono::nanoseconds readDeadline);
    ~AckReader();
    AckReader(const AckReader&) = delete;
    AckReader& operator=(const AckReader&) = delete;

    void Stop();

  private:
    base::LineReader& reader_;
    std::atomic<bool> stop_{false};
    base::Done ended_;
    std::thread thread_;
};

// The pacing sleep at the end of a cycle: the cycle's work (its length less
// the capture wait and the video engine's wait) is stretched to 100/cpu, and
// to at least the controller's extra delay.
struct Pacing {
    std::chrono::nanoseconds Work{0};
    std::chrono::nanoseconds Sleep{0};
};
Pacing Pace(std::chrono::nanoseconds elapsed, std::chrono::nanoseconds capture,
            std::chrono::nanoseconds engineWait, int cpu, std::chrono::nanoseconds extraDelay);

}  // namespace node
