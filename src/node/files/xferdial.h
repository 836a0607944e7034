// Connections for a run of many small exchanges: while one file is copied,
// the handshakes of the next few exchanges' connections are done on helper
// threads, so a run of small files does not wait for a handshake per file.
// The look-ahead connections are dialled side by side (a handshake is mostly
// waiting for the other side), never more than the look-ahead at once,
// counting those ready and those being dialled. Each connection still serves
// exactly one exchange. A connection left unused for too long is dropped (the
// service stops waiting for a request line after 30 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "node/clock.h"
#include "node/files/client.h"

namespace node {

class LookaheadDial {
  public:
    // dial opens one connection; it is called from several threads at once.
    // Up to ahead connections are kept ready (or being dialled) for the
    // wanted exchanges still to come; one older than keep is dropped.
    LookaheadDial(FilesDial dial, int wanted, int ahead = 4,
                  std::chrono::nanoseconds keep = std::chrono::seconds(20), Clock now = SteadyNow);
    // Stops dialling and closes the connections not taken.
    ~LookaheadDial();
    LookaheadDial(const LookaheadDial&) = delete;
    LookaheadDial& operator=(const LookaheadDial&) = delete;

    // Lets the look-ahead grow, one connection at a time up to most, while
    // the exchanges use connections faster than they come: a run of small
    // files takes one connection per file, faster than a few handshakes side
    // by side keep up with. Call it before the first take.
    void GrowTo(int most);

    // The next exchange's connection: a ready one, else one being dialled
    // ahead once it is done, else one dialled now. The takes, GrowTo, Refill
    // and Retire belong to the one thread that runs the exchanges. The
    // helper that dials the next connection in its place is woken only by
    // Refill. Waking a sleeping thread costs the waker tens of microseconds
    // on a virtual machine: an exchange calls Refill once its request is
    // out, while it waits for the answer anyway. Refill wakes a helper for
    // every second connection taken, and a helper that finds more than one
    // free slot wakes the next one itself.
    base::Result<std::unique_ptr<base::Conn>> TakeRefillLater();
    void Refill();
    // A take that wakes the helper dialling the next connection at once.
    base::Result<std::unique_ptr<base::Conn>> TakeForTests();
    // Closes a finished exchange's connection on a helper thread, off the
    // way of the next exchange; at once when there are no helpers.
    void Retire(std::unique_ptr<base::Conn> conn);
    RetireFn Retirer() {
        return [this](std::unique_ptr<base::Conn> c) { Retire(std::move(c)); };
    }

  private:
    struct Ready {
        std::unique_ptr<base::Conn> conn;
        Time at;
    };
    void loop();
    base::Result<std::unique_ptr<base::Conn>> take(bool refill);

    const FilesDial dial_;
    const std::chrono::nanoseconds keep_;
    const Clock now_;

    std::mutex mu_;
    // Helpers wait on one, the taker on the other: a taken connection frees
    // one helper's slot, a finished dial wakes only the taker.
    std::condition_variable helpers_;
    std::condition_variable taker_;
    std::deque<Ready> ready_;
    // Finished connections to close; a helper takes them up whenever it
    // wakes (a take or a Refill wakes one), the destructor closes what is left.
    std::vector<std::unique_ptr<base::Conn>> retired_;
    int ahead_;           // the look-ahead now: one helper for each
    int most_;            // how far it may grow
    int taken_ = 0;       // connections taken so far
    int left_;            // exchanges still to come, not counting ready or dialling ones
    int dialling_ = 0;    // look-ahead dials under way
    int unrefilled_ = 0;  // connections taken since Refill last woke a helper
    bool stop_ = false;
    bool failed_ = false;               // a dial failed: the takes dial the rest
    std::vector<std::thread> threads_;  // last: started once the rest is set
};

}  // namespace node
