// The seam between worker threads and the main (window) thread. Windows and
// everything they own live on the main thread; other threads reach it only
// through Post and Call, and no thread waits on it past its deadline or the
// loop's end. The Qt application implements it in app/ui (ui::QtMainThread);
// testing_support::QueueLoop is a plain one for tests and for processes without windows.
// It sits in base so that back-ends that serve from the window thread (the
// clipboard) can be handed the same seam as the windows.
#pragma once

#include <functional>

#include "base/net.h"

namespace base {

class MainThread {
  public:
    virtual ~MainThread() = default;

    // Queues fn to run on the main thread, after what was posted before, and
    // returns at once. False when the loop has stopped: fn is dropped unrun.
    // Functions still queued when the loop stops are dropped too.
    virtual bool Post(std::function<void()> fn) = 0;

    // True on the main thread itself, until its loop has stopped.
    virtual bool OnThread() const = 0;

    // Runs fn on the main thread and waits until deadline at the most; true
    // when fn ran. False, with fn never run, when the loop has stopped or
    // stops first, or when the deadline passes before fn starts. Once fn has
    // started, Call waits for its end, so fn may use the caller's variables.
    // On the main thread fn runs at once.
    bool Call(const std::function<void()>& fn, Deadline deadline);
};

}  // namespace base
