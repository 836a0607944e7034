#include "node/files/xferdial.h"

#include <algorithm>

namespace node {

LookaheadDial::LookaheadDial(FilesDial dial, int wanted, int ahead, std::chrono::nanoseconds keep,
                             Clock now)
    : dial_(std::move(dial)),
      keep_(keep),
      now_(std::move(now)),
      ahead_(ahead),
      most_(ahead),
      left_(wanted) {
    for (int i = 0; i < std::min(ahead, wanted); ++i)
        threads_.emplace_back([this] { loop(); });
}

void LookaheadDial::GrowTo(int most) {
    std::lock_guard lock(mu_);
    most_ = std::max(most, ahead_);
}

LookaheadDial::~LookaheadDial() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    helpers_.notify_all();
    taker_.notify_all();
    for (std::thread& t : threads_)
        t.join();
    for (auto& r : ready_)
        r.conn->Close();
    for (auto& c : retired_)
        c->Close();
}

void LookaheadDial::Retire(std::unique_ptr<base::Conn> conn) {
    if (!conn) return;
    if (!threads_.empty()) {
        std::lock_guard lock(mu_);
        if (!stop_) {
            retired_.push_back(std::move(conn));
            return;
        }
    }
    conn->Close();
}

void LookaheadDial::Refill() {
    if (++unrefilled_ < 2) return;
    unrefilled_ = 0;
    helpers_.notify_one();
}

void LookaheadDial::loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        const auto slot = [this] {
            return !failed_ && left_ > 0 && static_cast<int>(ready_.size()) + dialling_ < ahead_;
        };
        helpers_.wait(lock, [&] { return stop_ || !retired_.empty() || slot(); });
        if (stop_) return;
        // A free slot first: the next exchange may wait for it, for the
        // closes nobody waits.
        if (!slot()) {
            std::vector<std::unique_ptr<base::Conn>> done;
            done.swap(retired_);
            lock.unlock();
            for (auto& c : done)
                c->Close();
            done.clear();
            lock.lock();
            continue;
        }
        --left_;
        ++dialling_;
        const bool more = slot();
        lock.unlock();
        // The slots are filled side by side.
        if (more) helpers_.notify_one();
        auto c =
            dial_
                ? dial_()
                : base::Result<std::unique_ptr<base::Conn>>(base::Fail(base::Error("нет адреса")));
        lock.lock();
        --dialling_;
        if (!c) {
            // A take dials for itself from now on and reports the failure.
            ++left_;
            failed_ = true;
            taker_.notify_all();
            continue;
        }
        if (stop_) {
            (*c)->Close();
            return;
        }
        ready_.push_back({std::move(*c), now_()});
        taker_.notify_one();
    }
}

base::Result<std::unique_ptr<base::Conn>> LookaheadDial::TakeForTests() {
    return take(true);
}

base::Result<std::unique_ptr<base::Conn>> LookaheadDial::TakeRefillLater() {
    return take(false);
}

base::Result<std::unique_ptr<base::Conn>> LookaheadDial::take(bool refill) {
    std::unique_ptr<base::Conn> got;
    {
        std::unique_lock lock(mu_);
        bool grew = false;
        for (;;) {
            const Time now = now_();
            while (!ready_.empty() && now - ready_.front().at > keep_) {
                ready_.front().conn->Close();
                ready_.pop_front();
                // It was counted as dialled; the exchange it stood for still comes.
                ++left_;
                helpers_.notify_one();
            }
            if (!ready_.empty()) {
                got = std::move(ready_.front().conn);
                ready_.pop_front();
                ++taken_;
            }
            if (got) break;
            // The helpers dial this one (or have it under way) unless they
            // have given up or there are none.
            if (failed_ || threads_.empty() || (left_ <= 0 && dialling_ == 0)) {
                if (left_ > 0) --left_;
                break;
            }
            // Past the first connections, none is ready: the exchanges go
            // faster than the handshakes, so one more is dialled side by side.
            if (taken_ >= ahead_ && ahead_ < most_ && left_ > 0 && !grew) {
                grew = true;
                ++ahead_;
                threads_.emplace_back([this] { loop(); });
            }
            helpers_.notify_one();
            taker_.wait(lock);
        }
    }
    // A slot is free (or a dropped connection is to be dialled again).
    if (refill || !got) helpers_.notify_one();
    if (got) return got;
    if (!dial_) return base::Fail(base::Error("нет адреса"));
    return dial_();
}

}  // namespace node
