#include "node/clip/later.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace node {

struct Later::State {
    explicit State(Clock c) : now(std::move(c)) {}

    // Queues fn; false when the owner has ended and nothing will run it.
    bool add(std::chrono::nanoseconds d, std::function<void()>& fn) {
        {
            std::lock_guard lock(mu);
            if (stopped) return false;
            pending.emplace(now() + d, std::move(fn));
            if (!thread.joinable()) thread = std::thread([this] { loop(); });
        }
        cv.notify_all();
        return true;
    }

    void loop() {
        std::unique_lock lock(mu);
        while (!stopped) {
            if (pending.empty()) {
                cv.wait(lock);
                continue;
            }
            const auto first = pending.begin();
            const Time t = now();
            if (first->first > t) {
                cv.wait_for(lock, first->first - t);
                continue;
            }
            std::function<void()> fn = std::move(first->second);
            pending.erase(first);
            lock.unlock();
            fn();
            lock.lock();
        }
    }

    // Takes out the tasks due by now (all of them when all is set).
    std::vector<std::function<void()>> take(bool all) {
        std::vector<std::function<void()>> out;
        std::lock_guard lock(mu);
        const Time t = now();
        while (!pending.empty() && (all || pending.begin()->first <= t)) {
            out.push_back(std::move(pending.begin()->second));
            pending.erase(pending.begin());
        }
        return out;
    }

    const Clock now;
    std::mutex mu;
    std::condition_variable cv;
    std::multimap<Time, std::function<void()>> pending;
    bool stopped = false;
    std::thread thread;
};

Later::Later(Clock now) : state_(std::make_shared<State>(std::move(now))) {}

Later::~Later() {
    {
        std::lock_guard lock(state_->mu);
        state_->stopped = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
    for (auto& fn : state_->take(true))
        fn();
}

void Later::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    if (!state_->add(d, fn)) fn();
}

LaterRef Later::Ref() const {
    return LaterRef(state_);
}

void Later::RunDue() const {
    for (auto& fn : state_->take(false))
        fn();
}

void Later::RunAll() const {
    for (auto& fn : state_->take(true))
        fn();
}

void LaterRef::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    const std::shared_ptr<Later::State> s = state_.lock();
    if (!s || !s->add(d, fn)) fn();
}

}  // namespace node
