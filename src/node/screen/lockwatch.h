// The session's lock state for one stream loop, asked on a thread of its own.
// Asking can take long (the session manager over D-Bus, or a helper process
// when that bus is away), and a stream thread held up by it takes no frame
// meanwhile: changes of the screen that arrive then go out merged into one
// picture, and the held-up time counts as the cycle's work, which the pacing
// sleep stretches further. The loop reads the last answer without waiting.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace node {

// Threads: Locked from the stream thread; ask runs on the watch's own thread,
// started by the constructor (which asks at once) and joined by the
// destructor, which waits for an ask in progress. ask must outlive the watch.
class LockWatch {
  public:
    explicit LockWatch(std::function<bool()> ask);
    ~LockWatch();
    LockWatch(const LockWatch&) = delete;
    LockWatch& operator=(const LockWatch&) = delete;

    // The answer of the last finished ask (false before the first), without
    // waiting. Starts a new ask unless one is running, so the answer is never
    // more than one ask behind.
    bool Locked();

  private:
    void run();

    std::function<bool()> ask_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool want_ = true;  // an ask is due
    bool stop_ = false;
    bool locked_ = false;
    std::thread thread_;  // last: started once everything it uses exists
};

}  // namespace node
