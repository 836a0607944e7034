// A set of threads that one object starts and joins: connection threads of a
// service, short tasks of a session. A thread whose task has ended waits a
// little for the next one before it ends, so a run of short tasks (a
// connection per copied file) does not pay for a new thread each time:
// starting and ending a thread maps, protects and releases its stack, which
// makes every core of the process flush its address cache. Ended threads are
// joined as new tasks start, so a long-lived owner does not pile them up.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace node {

class TaskGroup {
  public:
    // A thread with no task ends after keepIdle.
    explicit TaskGroup(std::chrono::nanoseconds keepIdle = std::chrono::seconds(2))
        : keepIdle_(keepIdle) {}
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Joins every thread; the owner makes sure the tasks can end first.
    ~TaskGroup() { Wait(); }

    // Runs fn on a thread of its own: one waiting for work, else a new one.
    void Go(std::function<void()> fn);
    // Waits for every task, including ones started while waiting, and joins
    // every thread. The group can be used again afterwards.
    void Wait();

  private:
    struct Worker {
        std::thread thread;
        std::function<void()> job;  // the next task, handed over by Go
        std::condition_variable wake;
        bool ended = false;  // the thread has left run: join it
    };
    void run(Worker& w);

    const std::chrono::nanoseconds keepIdle_;
    std::mutex mu_;
    std::list<Worker> workers_;  // nodes stay put: threads hold their own
    std::vector<Worker*> idle_;  // waiting for a task, most recent last
    int draining_ = 0;           // Waits under way: idle threads end
};

}  // namespace node
