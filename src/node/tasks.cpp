/*
 * Runs tasks on threads that linger for more work, and joins them later. Go gives a task to an
 * idle worker or starts a new one, run is each worker's life, and Wait makes the idle ones end and
 * joins them all. mu_ guards the shared state but is released for tasks and joins, because an
 * ending thread needs it to leave run.
 */
#include "node/tasks.h"

#include <algorithm>

namespace node {

void TaskGroup::Go(std::function<void()> fn) {
    std::list<Worker> ended;
    {
        std::lock_guard lock(mu_);
        for (auto it = workers_.begin(); it != workers_.end();) {
            // Advanced before the splice, which would carry the iterator off into the other list.
            auto cur = it++;
            if (cur->ended) ended.splice(ended.end(), workers_, cur);
        }
        if (!idle_.empty()) {
            Worker* w = idle_.back();
            idle_.pop_back();
            w->job = std::move(fn);
            w->wake.notify_one();
        } else {
            Worker& w = workers_.emplace_back();
            w.job = std::move(fn);
            // run waits for the lock, so it sees the thread member set.
            w.thread = std::thread([this, &w] { run(w); });
        }
    }
    for (Worker& w : ended)
        w.thread.join();
}

void TaskGroup::run(Worker& w) {
    std::unique_lock lock(mu_);
    while (w.job) {
        std::function<void()> job = std::move(w.job);
        w.job = nullptr;
        lock.unlock();
        job();
        // What the task holds goes before the thread waits for the next one.
        job = nullptr;
        lock.lock();
        if (draining_ > 0) break;
        idle_.push_back(&w);
        w.wake.wait_for(lock, keepIdle_, [&] { return w.job || draining_ > 0; });
        // Go has already taken a worker it gave a job off idle_; one that ends without a job
        // removes itself.
        if (!w.job) idle_.erase(std::find(idle_.begin(), idle_.end(), &w));
    }
    w.ended = true;
}

void TaskGroup::Wait() {
    {
        std::lock_guard lock(mu_);
        // A count, since several Waits may overlap.
        ++draining_;
        for (Worker* w : idle_)
            w->wake.notify_one();
    }
    // Repeated until the list is empty, as tasks being joined may have started others.
    for (;;) {
        std::list<Worker> all;
        {
            std::lock_guard lock(mu_);
            all.swap(workers_);
            if (all.empty()) {
                --draining_;
                return;
            }
        }
        for (Worker& w : all)
            w.thread.join();
    }
}

}  // namespace node
