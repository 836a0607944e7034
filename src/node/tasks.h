// A set of threads that one object starts and joins: connection threads of a
// service, short tasks of a session. Finished threads are joined as new ones
// start, so a long-lived owner does not pile them up.
#pragma once

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace node {

class TaskGroup {
  public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Joins every thread; the owner makes sure they can end first.
    ~TaskGroup() { Wait(); }

    // Runs fn on a new thread.
    void Go(std::function<void()> fn);
    // Joins every thread, including ones started while waiting.
    void Wait();

  private:
    struct Task {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    std::mutex mu_;
    std::list<Task> tasks_;
};

}  // namespace node
