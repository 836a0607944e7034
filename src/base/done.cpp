/*
 * Keeps a flag under a mutex and wakes all waiters when it is set. Nothing clears the flag, so a
 * wait begun after Raise returns at once.
 */
#include "base/done.h"

namespace base {

void Done::Raise() {
    {
        std::lock_guard lock(mu_);
        raised_ = true;
    }
    cv_.notify_all();
}

bool Done::Raised() const {
    std::lock_guard lock(mu_);
    return raised_;
}

void Done::Wait() const {
    std::unique_lock lock(mu_);
    // The condition is rechecked under the lock, so a spurious wake-up doesn't end the wait.
    cv_.wait(lock, [this] { return raised_; });
}

bool Done::WaitFor(std::chrono::nanoseconds d) const {
    return WaitUntil(std::chrono::steady_clock::now() + d);
}

bool Done::WaitUntil(std::chrono::steady_clock::time_point t) const {
    std::unique_lock lock(mu_);
    return cv_.wait_until(lock, t, [this] { return raised_; });
}

}  // namespace base
