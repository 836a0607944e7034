#include "app/host/timerthread.h"

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace app {

struct TimerThread::State {
    using Clock = std::chrono::steady_clock;
    std::mutex mu;
    std::condition_variable cv;
    // By due time, then by arming order; the id finds an entry to stop.
    std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> due;
    std::uint64_t next = 0;
    bool ending = false;
    std::thread worker;

    void run() {
        std::unique_lock lock(mu);
        while (!ending) {
            if (due.empty()) {
                cv.wait(lock);
                continue;
            }
            const auto first = due.begin()->first.first;
            if (Clock::now() < first) {
                cv.wait_until(lock, first);
                continue;
            }
            auto action = std::move(due.begin()->second);
            due.erase(due.begin());
            // Unlocked, so that the action may arm or stop timers; so is the
            // end of what it holds.
            lock.unlock();
            std::exchange(action, nullptr)();
            lock.lock();
        }
    }
};

namespace {

class QueuedTimer final : public Timer {
  public:
    QueuedTimer(std::weak_ptr<TimerThread::State> s,
                std::pair<std::chrono::steady_clock::time_point, std::uint64_t> key)
        : state_(std::move(s)), key_(key) {}
    void Stop() override {
        if (auto s = state_.lock()) {
            // Goes after the lock: the end of what the action holds may stop
            // timers.
            std::function<void()> dropped;
            std::lock_guard lock(s->mu);
            if (const auto it = s->due.find(key_); it != s->due.end()) {
                dropped = std::move(it->second);
                s->due.erase(it);
            }
        }
    }

  private:
    std::weak_ptr<TimerThread::State> state_;
    std::pair<std::chrono::steady_clock::time_point, std::uint64_t> key_;
};

}  // namespace

TimerThread::TimerThread() : state_(std::make_shared<State>()) {
    state_->worker = std::thread([s = state_.get()] { s->run(); });
}

TimerThread::~TimerThread() {
    decltype(state_->due) dropped;
    {
        std::lock_guard lock(state_->mu);
        state_->ending = true;
        dropped.swap(state_->due);
    }
    state_->cv.notify_all();
    state_->worker.join();
    // Unlocked: the end of what an action holds may stop timers.
    dropped.clear();
}

std::unique_ptr<Timer> TimerThread::After(std::chrono::nanoseconds d,
                                          std::function<void()> action) {
    std::pair<State::Clock::time_point, std::uint64_t> key;
    {
        std::lock_guard lock(state_->mu);
        key = {State::Clock::now() + std::chrono::duration_cast<State::Clock::duration>(d),
               state_->next++};
        if (!state_->ending) state_->due.emplace(key, std::move(action));
    }
    state_->cv.notify_all();
    return std::make_unique<QueuedTimer>(state_, key);
}

}  // namespace app
