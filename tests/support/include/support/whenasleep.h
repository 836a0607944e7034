// Letting a blocked piece of work go on only once a thread waits for it: a
// test of a call that must not return before some work has finished holds
// that work back until the calling thread is asleep in the kernel (waiting
// for it, or past the call and waiting for this helper's end). A call that
// returns too early is then caught every time, without a timed wait.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <thread>

namespace testing_support {

// The kernel's id of the calling thread.
pid_t ThisThreadID();

// Whether thread id of this process is asleep in the kernel (waiting on a
// lock, a condition, a join); false once it has ended.
bool Asleep(pid_t id);

// Made on the thread to watch; runs go on a thread of its own once the
// watched thread is asleep after this was made. Its end waits for that
// (the end itself puts the watched thread to sleep, if nothing did before).
class WhenAsleep {
  public:
    explicit WhenAsleep(std::function<void()> go);
    ~WhenAsleep();
    WhenAsleep(const WhenAsleep&) = delete;
    WhenAsleep& operator=(const WhenAsleep&) = delete;

  private:
    const pid_t watched_;
    std::atomic<bool> armed_{false};
    std::thread watcher_;
};

}  // namespace testing_support
