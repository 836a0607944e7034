#include "node/tasks.h"

namespace node {

void TaskGroup::Go(std::function<void()> fn) {
    std::list<Task> done;
    {
        std::lock_guard lock(mu_);
        for (auto it = tasks_.begin(); it != tasks_.end();) {
            auto cur = it++;
            if (cur->finished->load()) done.splice(done.end(), tasks_, cur);
        }
        auto finished = std::make_shared<std::atomic<bool>>(false);
        tasks_.push_back({std::thread([fn = std::move(fn), finished] {
                              fn();
                              finished->store(true);
                          }),
                          finished});
    }
    for (Task& t : done)
        t.thread.join();
}

void TaskGroup::Wait() {
    for (;;) {
        std::list<Task> all;
        {
            std::lock_guard lock(mu_);
            all.swap(tasks_);
        }
        if (all.empty()) return;
        for (Task& t : all)
            t.thread.join();
    }
}

}  // namespace node
