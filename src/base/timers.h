// One-shot timers served by one thread of their own: After(d, fn) runs fn once
// on that thread when d has passed by the timers' clock, unless its Timer is
// stopped first. Tasks run one at a time with no lock of the timers held; a
// task, and the end of what it holds (whether it ran, was stopped or was
// dropped), may arm, reset and stop timers of the same service.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace base {

// Where the timers read "now"; tests pass one that moves when they say.
using TimerClock = std::function<std::chrono::steady_clock::time_point()>;

class Timer;
class TimersRef;

class Timers {
  public:
    // What the end does with the tasks still pending, and with a task armed
    // once the end has begun: drop them (tasks that serve only their owner),
    // or run them on the ending or arming thread, pending ones in time order
    // (work that must not be left undone, such as removing a folder).
    enum class AtEnd { Drop, Run };

    // now: the clock the delays are measured by; empty: the steady clock.
    explicit Timers(AtEnd atEnd, TimerClock now = {});
    // Ends the thread once a task under way on it has returned, then drops
    // or runs what is pending, as atEnd says.
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    // Runs fn once on the timers' thread after d. fn must not block for long:
    // the tasks after it wait.
    Timer After(std::chrono::nanoseconds d, std::function<void()> fn) const;
    // A weak handle, for objects that may outlive these timers.
    TimersRef Ref() const;
    // Runs on the calling thread every task pending now, due or not, in time
    // order, for an end that leaves no time to wait (the process is about to
    // go), and waits for those of them already under way on another thread.
    // The timers go on taking tasks.
    void RunAll() const;

    // Runs on the calling thread every task due by the clock now, and waits
    // for any such task another thread is running: on return every task due
    // by then has finished. The thread waits by the real clock, so a test's
    // clock that jumps is heard at once through this. Called from inside a
    // task, it waits for no other thread's task, which may be waiting for
    // this one.
    void RunDueForTests() const;
    // How many tasks are armed and neither begun nor stopped.
    std::size_t PendingForTests() const;

    struct State;  // shared with the timers and refs handed out

  private:
    std::shared_ptr<State> state_;
};

// An armed task. A Timer dropped without Stop still fires; once its task has
// begun, or its timers are gone, the handle does nothing. An empty one (made
// without timers) does nothing either. Any thread.
class Timer {
  public:
    Timer() = default;

    // Forgets the task unless it has begun; one under way is not waited for.
    // The task is dropped on the calling thread, with no lock held.
    void Stop() const;
    // Moves the pending task to d from now; false (nothing changes) once it
    // has begun or was stopped.
    bool Reset(std::chrono::nanoseconds d) const;

  private:
    friend class Timers;
    friend class TimersRef;
    Timer(std::weak_ptr<Timers::State> state, std::uint64_t id)
        : state_(std::move(state)), id_(id) {}
    std::weak_ptr<Timers::State> state_;
    std::uint64_t id_ = 0;
};

// A weak handle on Timers. Once they are gone a task is treated as after
// their end: run at once on the calling thread or dropped, as their AtEnd
// says; a ref made without timers runs it at once.
class TimersRef {
  public:
    TimersRef() = default;
    Timer After(std::chrono::nanoseconds d, std::function<void()> fn) const;

  private:
    friend class Timers;
    TimersRef(std::weak_ptr<Timers::State> state, Timers::AtEnd atEnd)
        : state_(std::move(state)), atEnd_(atEnd) {}
    std::weak_ptr<Timers::State> state_;
    Timers::AtEnd atEnd_ = Timers::AtEnd::Run;
};

}  // namespace base
