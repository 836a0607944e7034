// One-shot timers served by one background thread: After(d, action) runs
// action once on that thread after d unless its timer is stopped first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace app {

// A timer that has been armed. Stopping one that already fired (or is
// firing) does nothing; a timer dropped without Stop still fires.
class Timer {
  public:
    virtual ~Timer() = default;
    virtual void Stop() = 0;
};

// The timer service: arms a timer that runs action after d.
using AfterFunc =
    std::function<std::unique_ptr<Timer>(std::chrono::nanoseconds d, std::function<void()> action)>;

// The real timer service. Actions run one at a time on the thread, which the
// destructor ends and joins once an action under way has returned (timers
// not yet due are dropped). An action, and the end of what it holds, may arm
// and stop timers of the same service.
class TimerThread {
  public:
    TimerThread();
    ~TimerThread();
    TimerThread(const TimerThread&) = delete;
    TimerThread& operator=(const TimerThread&) = delete;

    std::unique_ptr<Timer> After(std::chrono::nanoseconds d, std::function<void()> action);

    struct State;  // shared with the timers it armed

  private:
    std::shared_ptr<State> state_;
};

}  // namespace app
