// Timers on one thread: a map of deadlines, a condition variable to wake the
// thread when the earliest one changes, and callbacks run (and dropped) with
// the lock released so that they may start, reset or stop timers themselves.
#include "app/remote/remotetimers.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace app {

namespace {

class threadTimerSet final : public remoteTimers {
  public:
    threadTimerSet() : thread_([this] { run(); }) {}
    ~threadTimerSet() override {
        std::map<std::uint64_t, Entry> dropped;
        {
            std::lock_guard lock(mu_);
            quit_ = true;
            dropped.swap(pending_);
        }
        cv_.notify_all();
        thread_.join();
        // Unlocked, while the set still works: their ends may stop timers.
        dropped.clear();
    }

    std::uint64_t After(std::chrono::nanoseconds d, std::function<void()> fn) override {
        std::lock_guard lock(mu_);
        const auto id = ++last_;
        pending_[id] = {Clock::now() + d, std::move(fn)};
        cv_.notify_all();
        return id;
    }

    bool Reset(std::uint64_t id, std::chrono::nanoseconds d) override {
        std::lock_guard lock(mu_);
        const auto it = pending_.find(id);
        if (it == pending_.end()) return false;
        it->second.due = Clock::now() + d;
        cv_.notify_all();
        return true;
    }

    void Stop(std::uint64_t id) override {
        // Goes after the lock: the end of what the callback holds may use
        // the timers.
        std::function<void()> dropped;
        std::lock_guard lock(mu_);
        if (const auto it = pending_.find(id); it != pending_.end()) {
            dropped = std::move(it->second.fn);
            pending_.erase(it);
        }
    }

  private:
    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point due;
        std::function<void()> fn;
    };

    void run() {
        std::unique_lock lock(mu_);
        while (!quit_) {
            auto next = pending_.end();
            for (auto it = pending_.begin(); it != pending_.end(); ++it) {
                if (next == pending_.end() || it->second.due < next->second.due) next = it;
            }
            if (next == pending_.end()) {
                cv_.wait(lock);
                continue;
            }
            // A copy: the entry may go while the lock is released.
            const auto due = next->second.due;
            if (Clock::now() < due) {
                cv_.wait_until(lock, due);
                continue;
            }
            auto fn = std::move(next->second.fn);
            pending_.erase(next);
            lock.unlock();
            // What it holds goes unlocked too.
            std::exchange(fn, nullptr)();
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::uint64_t, Entry> pending_;
    std::uint64_t last_ = 0;
    bool quit_ = false;
    std::thread thread_;  // last: started once everything above exists
};

}  // namespace

std::shared_ptr<remoteTimers> threadTimers() {
    return std::make_shared<threadTimerSet>();
}

void startedTimers::add(std::uint64_t id) {
    std::lock_guard lock(mu_);
    ids_.push_back(id);
}

void startedTimers::stopAll() {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard lock(mu_);
        ids.swap(ids_);
    }
    for (auto id : ids)
        timers_.Stop(id);
}

}  // namespace app
