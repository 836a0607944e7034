#include "node/cmd/feed.h"

#include <chrono>
#include <utility>

namespace node {

namespace {

// Wheel posts merge into the last queued wheel command from this queue length
// on: a stalled link cannot fill memory with wheel steps.
constexpr std::size_t kWheelMergeFrom = 32;
constexpr auto kWriteWait = std::chrono::seconds(2);
// A send loop held by anything but a write is cut this long into Close.
constexpr auto kCloseWait = std::chrono::seconds(3);

}  // namespace

CmdFeed::CmdFeed(std::shared_ptr<base::Conn> conn) : cmd_(std::move(conn)) {}

CmdFeed::~CmdFeed() {
    Close();
    if (sender_.joinable()) sender_.join();
}

std::shared_ptr<base::Conn> CmdFeed::Current() {
    std::lock_guard lock(cmdMu_);
    return cmd_;
}

CmdFeed::Written CmdFeed::writeLine(const std::string& line) {
    std::lock_guard lock(cmdMu_);
    Written w{cmd_, {}};
    if (!w.On) {
        w.Result = base::Fail(base::Error("нет соединения").WithTag(base::kClosed));
        return w;
    }
    w.On->SetWriteDeadline(base::After(kWriteWait));
    w.Result = base::WriteText(*w.On, line);
    w.On->SetWriteDeadline(base::kNoDeadline);
    return w;
}

base::Status CmdFeed::Send(const CmdRecord& rec) {
    auto b = MarshalCmd(rec);
    if (!b) return base::Fail(b.error());
    Written w = writeLine((*b)->line);
    PutCmdBuf(std::move(*b));
    return w.Result;
}

bool CmdFeed::admitLocked(CmdBufPtr& b) {
    if (closing_ || closed_) {
        PutCmdBuf(std::move(b));
        return false;
    }
    startLocked();
    return true;
}

void CmdFeed::startLocked() {
    started_ = true;
    if (running_) return;
    running_ = true;
    // The previous loop has ended: it gave up the lock we hold for the last
    // time when it cleared running_.
    if (sender_.joinable()) sender_.join();
    sender_ = std::thread([this] { sendLoop(); });
}

void CmdFeed::PostMove(double fx, double fy, int mon) {
    auto b = MarshalCmd(CmdMoveTo{"moveto", fx, fy, mon});
    if (!b) return;
    std::lock_guard lock(feedMu_);
    if (!admitLocked(*b)) return;
    PutCmdBuf(std::move(move_));  // the older move is never sent
    move_ = std::move(*b);
    moveSeq_ = ++seq_;
    cond_.notify_all();
}

void CmdFeed::PostEvent(const CmdRecord& rec, bool wheel, int clicks) {
    auto b = MarshalCmd(rec);
    if (!b) return;
    std::lock_guard lock(feedMu_);
    if (!admitLocked(*b)) return;
    if (wheel && fifo_.size() >= kWheelMergeFrom && fifo_.back().scroll) {
        FeedItem& last = fifo_.back();
        last.clicks += clicks;
        EncodeScroll(*last.buf, last.clicks);
        PutCmdBuf(std::move(*b));
        return;
    }
    if (move_) {
        // The pending move goes ahead of this command, so the move left
        // pending is always newer than everything queued.
        fifo_.push_back({moveSeq_, std::move(move_), false, 0});
    }
    fifo_.push_back({++seq_, std::move(*b), wheel, clicks});
    cond_.notify_all();
}

void CmdFeed::dropQueueLocked() {
    PutCmdBuf(std::move(move_));
    for (auto& it : fifo_)
        PutCmdBuf(std::move(it.buf));
    fifo_.clear();
}

void CmdFeed::sendLoop() {
    for (;;) {
        CmdBufPtr line;
        {
            std::unique_lock lock(feedMu_);
            cond_.wait(lock, [this] { return move_ || !fifo_.empty() || closing_; });
            if (!fifo_.empty() && (!move_ || fifo_.front().seq < moveSeq_)) {
                line = std::move(fifo_.front().buf);
                fifo_.pop_front();
            } else if (move_) {
                line = std::move(move_);
            } else {
                // Closing and drained.
                closed_ = true;
                running_ = false;
                cond_.notify_all();
                return;
            }
        }
        Written w = writeLine(line->line);
        PutCmdBuf(std::move(line));
        if (w.Result) continue;
        // The connection is useless now; closing it also ends the reading of
        // notices on it.
        if (w.On) w.On->Close();
        if (Current() != w.On) continue;  // a reconnection swapped it already
        std::lock_guard lock(feedMu_);
        closed_ = true;
        running_ = false;
        dropQueueLocked();
        cond_.notify_all();
        return;
    }
}

base::Status CmdFeed::Replace(std::shared_ptr<base::Conn> c) {
    {
        std::lock_guard lock(feedMu_);
        if (closing_) {
            if (c) c->Close();
            return base::Fail("окно закрывается");
        }
    }
    std::shared_ptr<base::Conn> old;
    {
        std::lock_guard lock(cmdMu_);
        old = std::exchange(cmd_, std::move(c));
    }
    if (old) old->Close();
    std::lock_guard lock(feedMu_);
    // Input queued for the lost connection is never replayed on the new one.
    dropQueueLocked();
    closed_ = false;
    return {};
}

void CmdFeed::Close() {
    {
        std::unique_lock lock(feedMu_);
        // Only a running send loop of an open feed is waited for: one that
        // ended on a write failure has nothing left to send.
        const bool wait = started_ && !closing_ && !closed_ && running_;
        closing_ = true;
        cond_.notify_all();
        if (wait) {
            // A send loop held by anything but a write (whose deadline is
            // 2 s) is cut by closing the connection.
            const auto limit = base::Clock::now() + kCloseWait;
            while (!closed_ && cond_.wait_until(lock, limit) != std::cv_status::timeout) {
            }
            if (!closed_) {
                lock.unlock();
                if (auto c = Current()) c->Close();
                lock.lock();
                cond_.wait(lock, [this] { return closed_; });
            }
        }
    }
    if (auto c = Current()) c->Close();
    if (sender_.joinable()) sender_.join();
}

}  // namespace node
