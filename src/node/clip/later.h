// Delayed work that belongs to one owner: the clipboard's temporary folders
// go a while after their last use, on a timer thread of the object whose
// lifetime they share. The owner's orderly end runs at once what is still
// pending, so that no folder outlives it on disk.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "node/clock.h"

namespace node {

class LaterRef;

// The owner's timer. Its thread starts with the first task and is joined by
// the destructor, which then runs every task still pending, in time order,
// on the destroying thread.
class Later {
  public:
    // now: the clock the delays are measured by.
    explicit Later(Clock now = SteadyNow);
    ~Later();
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

    // Runs fn once on the timer's thread after d has passed by the clock.
    // fn must not block for long.
    void After(std::chrono::nanoseconds d, std::function<void()> fn) const;
    // A handle for objects that may outlive this.
    LaterRef Ref() const;
    // Runs on the calling thread every task that is due by the clock now,
    // and waits for any such task the timer's thread (or another caller) is
    // running: on return, every task due by then has finished. The thread
    // waits by the real clock: a clock that jumps, as a test's does, is
    // heard at once through this. Called from inside a task, it runs what
    // is due but waits for no other thread's task, which may be waiting for
    // this one.
    void RunDue() const;
    // Runs on the calling thread every task still pending, due or not, for
    // an end that leaves no time to wait (the process is about to go), and
    // waits as RunDue does for those already under way. The timer goes on
    // taking new tasks.
    void RunAll() const;

    struct State;

  private:
    std::shared_ptr<State> state_;
};

// A weak handle on a Later. Once the Later is gone (or for a handle made
// without one) a task runs at once on the calling thread.
class LaterRef {
  public:
    LaterRef() = default;
    void After(std::chrono::nanoseconds d, std::function<void()> fn) const;

  private:
    friend class Later;
    explicit LaterRef(std::weak_ptr<Later::State> state) : state_(std::move(state)) {}
    std::weak_ptr<Later::State> state_;
};

}  // namespace node
