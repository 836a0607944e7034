#include "app/ui/qtmainthread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <utility>

namespace ui {

QtMainThread::QtMainThread() {
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &wakes_,
                     [this] { Stop(); });
}

QtMainThread::~QtMainThread() {
    Stop();
}

bool QtMainThread::Post(std::function<void()> fn) {
    {
        std::lock_guard lock(mu_);
        if (!stopped_) {
            queue_.push_back(std::move(fn));
            // Wakes reach the object in the order they were posted, and each
            // takes the oldest function: the order of the queue.
            QMetaObject::invokeMethod(
                &wakes_, [this] { runOne(); }, Qt::QueuedConnection);
            return true;
        }
    }
    // Dropped outside the lock: its destructor may wake a waiting caller.
    fn = nullptr;
    return false;
}

bool QtMainThread::OnThread() const {
    std::lock_guard lock(mu_);
    return !stopped_ && QThread::currentThread() == wakes_.thread();
}

void QtMainThread::Stop() {
    std::deque<std::function<void()>> dropped;
    // Declared before the lock: the dropped functions go after it is let
    // go, since their destructors may wake waiting callers.
    std::lock_guard lock(mu_);
    stopped_ = true;
    dropped.swap(queue_);
}

void QtMainThread::runOne() {
    std::function<void()> fn;
    {
        std::lock_guard lock(mu_);
        if (stopped_ || queue_.empty()) return;
        fn = std::move(queue_.front());
        queue_.pop_front();
    }
    fn();
}

bool PostWhile(base::MainThread& main, QObject* obj, std::function<void()> fn) {
    return main.Post([guard = QPointer<QObject>(obj), fn = std::move(fn)] {
        if (guard) fn();
    });
}

}  // namespace ui
