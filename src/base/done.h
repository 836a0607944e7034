// A cancellable "done" signal: raised once, observed by any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class Done {
  public:
    Done() = default;
    Done(const Done&) = delete;
    Done& operator=(const Done&) = delete;

    // Raises the signal; later calls do nothing.
    void Raise();
    bool Raised() const;
    void Wait() const;
    // Waits at most d; true when the signal was raised.
    bool WaitFor(std::chrono::nanoseconds d) const;
    bool WaitUntil(std::chrono::steady_clock::time_point t) const;

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    bool raised_ = false;
};

}  // namespace base
