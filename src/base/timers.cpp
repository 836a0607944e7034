// The timers' state: the pending tasks by id, a condition variable that
// wakes the thread when the earliest one may have changed, and the tasks
// under way, so that a caller running what is due can wait for those the
// thread (or another caller) has begun.
#include "base/timers.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/scopeexit.h"

namespace base {

namespace {

// How many tasks of any timers the calling thread is running: a
// RunDueForTests from inside one does not wait for tasks that others run,
// since they may be waiting for this one.
thread_local int tasksRunHere = 0;

}  // namespace

struct Timers::State {
    using Time = std::chrono::steady_clock::time_point;
    struct Task {
        Time due;
        std::function<void()> fn;
    };
    // By id, which is the arming order.
    using Pending = std::map<std::uint64_t, Task>;

    State(AtEnd a, TimerClock c)
        : atEnd(a), now(c ? std::move(c) : [] { return std::chrono::steady_clock::now(); }) {}

    // Queues fn as a new task, its id in id; false (fn untouched) once the
    // end has begun.
    bool add(std::chrono::nanoseconds d, std::function<void()>& fn, std::uint64_t& id) {
        {
            std::lock_guard lock(mu);
            if (ended) return false;
            id = ++last;
            pending.emplace(id, Task{now() + d, std::move(fn)});
            if (!thread.joinable()) thread = std::thread([this] { loop(); });
        }
        cv.notify_all();
        return true;
    }

    void stop(std::uint64_t id) {
        // Goes after the lock: the end of what the task holds may use the
        // timers.
        std::function<void()> dropped;
        std::lock_guard lock(mu);
        if (const auto it = pending.find(id); it != pending.end()) {
            dropped = std::move(it->second.fn);
            pending.erase(it);
        }
    }

    bool reset(std::uint64_t id, std::chrono::nanoseconds d) {
        {
            std::lock_guard lock(mu);
            const auto it = pending.find(id);
            if (it == pending.end()) return false;
            it->second.due = now() + d;
        }
        cv.notify_all();
        return true;
    }

    // The earliest pending task that pick(id, due) accepts, by due time and
    // then arming order; pending.end() for none. mu held.
    template <typename Pick>
    Pending::iterator earliest(const Pick& pick) {
        auto best = pending.end();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (!pick(it->first, it->second.due)) continue;
            if (best == pending.end() || it->second.due < best->second.due) best = it;
        }
        return best;
    }

    void loop() {
        std::unique_lock lock(mu);
        while (!ended) {
            const auto first = earliest([](std::uint64_t, Time) { return true; });
            if (first == pending.end()) {
                cv.wait(lock);
                continue;
            }
            const Time t = now();
            if (first->second.due > t) {
                cv.wait_for(lock, first->second.due - t);
                continue;
            }
            run(lock, first);
        }
    }

    // Runs the task at it with the lock released (held again on return).
    // Until it has finished it counts as under way, whichever thread runs
    // it, so that a caller running what is due can wait for it.
    void run(std::unique_lock<std::mutex>& lock, Pending::iterator it) {
        const std::uint64_t id = it->first;
        std::function<void()> fn = std::move(it->second.fn);
        underway.emplace(id, it->second.due);
        pending.erase(it);
        lock.unlock();
        const ScopeExit finished([&] {
            --tasksRunHere;
            lock.lock();
            underway.erase(id);
            done.notify_all();
        });
        ++tasksRunHere;
        // Its captures go before the lock is taken again: their ends may arm
        // or stop timers.
        std::exchange(fn, nullptr)();
    }

    // Runs on the calling thread the tasks due by now (all: those pending
    // now, due or not), then waits for those of them another thread is
    // running. Tasks that become due by now meanwhile are run too; with
    // all, tasks armed meanwhile are left to their time.
    void runHere(bool all) {
        const bool wait = tasksRunHere == 0;
        std::unique_lock lock(mu);
        const Time t = now();
        const std::uint64_t armed = last;
        const auto mine = [&](std::uint64_t id, Time due) { return all ? id <= armed : due <= t; };
        for (;;) {
            if (const auto it = earliest(mine); it != pending.end()) {
                run(lock, it);
                continue;
            }
            if (!wait || std::none_of(underway.begin(), underway.end(),
                                      [&](const auto& u) { return mine(u.first, u.second); })) {
                return;
            }
            done.wait(lock);
        }
    }

    const AtEnd atEnd;
    const TimerClock now;
    std::mutex mu;
    std::condition_variable cv;    // the thread's: a task came or moved, or the end
    std::condition_variable done;  // a task under way has finished
    Pending pending;
    std::map<std::uint64_t, Time> underway;  // by id, with the time each was due
    std::uint64_t last = 0;                  // the id of the last task armed
    bool ended = false;
    std::thread thread;  // started with the first task
};

Timers::Timers(AtEnd atEnd, TimerClock now)
    : state_(std::make_shared<State>(atEnd, std::move(now))) {}

Timers::~Timers() {
    {
        std::lock_guard lock(state_->mu);
        state_->ended = true;
    }
    state_->cv.notify_all();
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->atEnd == AtEnd::Run) {
        state_->runHere(true);
        return;
    }
    State::Pending dropped;
    {
        std::lock_guard lock(state_->mu);
        dropped.swap(state_->pending);
    }
    // Unlocked, while the timers still work: the ends of what the tasks hold
    // may stop timers.
    dropped.clear();
}

Timer Timers::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    std::uint64_t id = 0;
    if (state_->add(d, fn, id)) return Timer(state_, id);
    if (state_->atEnd == AtEnd::Run) fn();
    return {};
}

TimersRef Timers::Ref() const {
    return TimersRef(state_, state_->atEnd);
}

void Timers::RunAll() const {
    state_->runHere(true);
}

void Timers::RunDueForTests() const {
    state_->runHere(false);
}

std::size_t Timers::PendingForTests() const {
    std::lock_guard lock(state_->mu);
    return state_->pending.size();
}

void Timer::Stop() const {
    if (const auto s = state_.lock()) s->stop(id_);
}

bool Timer::Reset(std::chrono::nanoseconds d) const {
    const auto s = state_.lock();
    return s && s->reset(id_, d);
}

Timer TimersRef::After(std::chrono::nanoseconds d, std::function<void()> fn) const {
    if (const std::shared_ptr<Timers::State> s = state_.lock()) {
        std::uint64_t id = 0;
        if (s->add(d, fn, id)) return Timer(s, id);
    }
    if (atEnd_ == Timers::AtEnd::Run) fn();
    return {};
}

}  // namespace base
