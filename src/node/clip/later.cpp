#include "node/clip/later.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace node {

namespace {

// How many tasks of any timer the calling thread is running: a RunDue from
// inside one does not wait for tasks that others run, since they may be
// waiting for this one.
thread_local int tasksRunHere = 0;

}  // namespace

struct Later::State {
    // By due time, then by the order they came in.
    using Key = std::pair<Time, std::uint64_t>;
    using Pending = std::map<Key, std::function<void()>>;

    explicit State(Clock c) : now(std::move(c)) {}

    // Queues fn; false when the owner has ended and nothing will run it.
    bool add(std::chrono::nanoseconds d, std::function<void()>& fn) {
        {
            std::lock_guard lock(mu);
            if (stopped) return false;
            pending.emplace(Key{now() + d, next++}, std::move(fn));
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
            if (first->first.first > t) {
                cv.wait_for(lock, first->first.first - t);
                continue;
            }
            run(lock, first);
        }
    }

    // Runs the task at it with the lock released (held again on return).
    // Until it has finished it counts as under way, whichever thread runs
    // it, so that RunDue can wait for it.
    void run(std::unique_lock<std::mutex>& lock, Pending::iterator it) {
        const Key key = it->first;
        std::function<void()> fn = std::move(it->second);
        pending.erase(it);
        underway.insert(key);
        lock.unlock();
        struct Finished {
            State& s;
            std::unique_lock<std::mutex>& lock;
            Key key;
            ~Finished() {
                --tasksRunHere;
                lock.lock();
                s.underway.erase(key);
                s.finished.notify_all();
            }
        } done{*this, lock, key};
        ++tasksRunHere;
        // Its captures go before the lock is taken again: their ends may
        // queue tasks.
        std::exchange(fn, nullptr)();
    }

    // Runs on the calling thread the tasks due by now (all: those pending
    // now, due or not), then waits for those of them another thread is
    // running. Tasks that become due by now meanwhile are run too; with
    // all, tasks queued meanwhile are left to their time.
    void runHere(bool all) {
        const bool wait = tasksRunHere == 0;
        std::unique_lock lock(mu);
        const Time t = now();
        const std::uint64_t before = next;
        const auto mine = [&](const Key& k) { return all ? k.second < before : k.first <= t; };
        for (;;) {
            const auto it = std::find_if(pending.begin(), pending.end(),
                                         [&](const auto& p) { return mine(p.first); });
            if (it != pending.end()) {
                run(lock, it);
                continue;
            }
            if (!wait || std::none_of(underway.begin(), underway.end(), mine)) return;
            finished.wait(lock);
        }
    }

    const Clock now;
    std::mutex mu;
    std::condition_variable cv;        // the thread's: a task came, or the end
    std::condition_variable finished;  // a task under way has finished
    Pending pending;
    std::set<Key> underway;
    std::uint64_t next = 0;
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
    state_->runHere(true);
}

void Later::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    if (!state_->add(d, fn)) fn();
}

LaterRef Later::Ref() const {
    return LaterRef(state_);
}

void Later::RunDue() const {
    state_->runHere(false);
}

void Later::RunAll() const {
    state_->runHere(true);
}

void LaterRef::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    const std::shared_ptr<Later::State> s = state_.lock();
    if (!s || !s->add(d, fn)) fn();
}

}  // namespace node
