/*
 * Caches a yes-or-no answer between threads: Locked reads the last result and raises a flag, which
 * run turns into one fresh ask.
 */
#include "node/screen/lockwatch.h"

namespace node {

LockWatch::LockWatch(std::function<bool()> ask)
    : ask_(std::move(ask)), thread_([this] { run(); }) {}

LockWatch::~LockWatch() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

bool LockWatch::Locked() {
    bool locked;
    {
        std::lock_guard lock(mu_);
        want_ = true;
        locked = locked_;
    }
    cv_.notify_one();
    return locked;
}

void LockWatch::run() {
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [this] { return want_ || stop_; });
        if (stop_) return;
        want_ = false;
        // The mutex is released while ask_ runs, so Locked never waits for a slow answer.
        lock.unlock();
        const bool locked = ask_();
        lock.lock();
        locked_ = locked;
    }
}

}  // namespace node
