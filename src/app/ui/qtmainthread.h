// base::MainThread over Qt's event loop: posted functions run on the thread
// of the application object, in the order they were posted, interleaved with
// Qt's own events (modal dialogs' loops run them too). The loop counts as
// stopped once the application's event loop has ended (aboutToQuit) or Stop
// was called: from then on nothing posted runs, what was queued is dropped,
// and the Qt thread is no main thread any more, so Call refuses there too.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>

#include "base/mainthread.h"

namespace ui {

class QtMainThread final : public base::MainThread {
  public:
    // Create on the Qt thread, after the QCoreApplication; destroy there,
    // after every user (it stops first).
    QtMainThread();
    ~QtMainThread() override;
    QtMainThread(const QtMainThread&) = delete;
    QtMainThread& operator=(const QtMainThread&) = delete;

    bool Post(std::function<void()> fn) override;
    bool OnThread() const override;

    // Stops the loop for this seam, from any thread; the application's
    // event loop ending does the same.
    void Stop();

  private:
    // Runs the oldest function queued; one wake is posted per function.
    void runOne();

    mutable std::mutex mu_;  // guards queue_ and stopped_
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
    QObject wakes_;  // lives on the Qt thread; its pending wakes go with it
};

// Posts fn, which uses obj, to the main thread; it is dropped unrun when obj
// is gone by the time its turn comes, as work queued on a Qt object is.
// False when the loop has stopped.
bool PostWhile(base::MainThread& main, QObject* obj, std::function<void()> fn);

}  // namespace ui
