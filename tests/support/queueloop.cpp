/*
 * Runs posted functions one at a time, in order, on the thread that called Run, until Stop. mu_
 * guards the queue and the stop flag, but functions run and are destroyed outside it, so they may
 * themselves call Post or Stop.
 */
#include "support/queueloop.h"

#include <utility>

namespace testing_support {

bool QueueLoop::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_) {
            queue_.push_back(std::move(fn));
            cv_.notify_one();
            return true;
        }
    }
    // Dropped outside the lock: its destructor may wake a waiting caller.
    fn = nullptr;
    return false;
}

bool QueueLoop::OnThread() const {
    return runner_.load() == std::this_thread::get_id();
}

void QueueLoop::Run() {
    runner_.store(std::this_thread::get_id());
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return stopped_ || !queue_.empty(); });
        // Stopping wins over waiting work: functions still queued are destroyed without being run.
        if (stopped_) break;
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        fn();
        fn = nullptr;  // captures go before the next function runs
        lock.lock();
    }
    std::deque<std::function<void()>> dropped;
    dropped.swap(queue_);
    lock.unlock();
    runner_.store(std::thread::id{});
    dropped.clear();
}

void QueueLoop::Stop() {
    // Declared outside the locked block, so the functions are destroyed after mu_ is released.
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mu_);
        stopped_ = true;
        dropped.swap(queue_);
        cv_.notify_all();
    }
}

}  // namespace testing_support
