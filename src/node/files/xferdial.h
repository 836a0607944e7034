// Connections for a run of many small exchanges: while one file is copied,
// the handshakes of the next few exchanges' connections are done on a helper
// thread, so a run of small files does not wait for a handshake per file.
// Each connection still serves exactly one exchange. A connection left
// unused for too long is dropped (the service stops waiting for a request
// line after 30 s).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "node/clock.h"
#include "node/files/client.h"

namespace node {

class LookaheadDial {
  public:
    // dial opens one connection. Up to ahead connections are kept ready for
    // the wanted exchanges still to come; one older than keep is dropped.
    LookaheadDial(FilesLink dial, int wanted, int ahead = 4,
                  std::chrono::nanoseconds keep = std::chrono::seconds(20), Clock now = SteadyNow);
    // Stops dialling and closes the connections not taken.
    ~LookaheadDial();
    LookaheadDial(const LookaheadDial&) = delete;
    LookaheadDial& operator=(const LookaheadDial&) = delete;

    // The next exchange's connection: a ready one, else one dialled now.
    base::Result<std::unique_ptr<base::Conn>> Take();
    // Take as a FilesLink; the dialler must outlive its use.
    FilesLink Link() {
        return [this] { return Take(); };
    }

  private:
    struct Ready {
        std::unique_ptr<base::Conn> conn;
        Time at;
    };
    void loop();

    const FilesLink dial_;
    const int ahead_;
    const std::chrono::nanoseconds keep_;
    const Clock now_;

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Ready> ready_;
    int left_;  // exchanges still to come, not counting ready ones
    bool stop_ = false;
    bool failed_ = false;  // a dial failed: leave the rest to Take
    std::thread thread_;   // last: started once the rest is set
};

}  // namespace node
