// A main thread of plain C++: Run executes posted functions in order on the
// thread that calls it, until Stop. For tests and for processes without
// windows.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "base/mainthread.h"

namespace testing_support {

class QueueLoop final : public base::MainThread {
  public:
    QueueLoop() = default;
    QueueLoop(const QueueLoop&) = delete;
    QueueLoop& operator=(const QueueLoop&) = delete;

    bool Post(std::function<void()> fn) override;
    bool OnThread() const override;

    // Runs posted functions on the calling thread until Stop, then drops
    // those still queued and returns. Returns at once once stopped.
    void Run();

    // From any thread, also from a posted function: Run returns after the
    // function running now, and no function runs from then on.
    void Stop();

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    std::atomic<std::thread::id> runner_{};
};

}  // namespace testing_support
