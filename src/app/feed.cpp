// The command feed of a Conn: any thread posts, one send thread writes the
// lines in order. Pointer moves are coalesced to the newest one, and wheel
// steps merge once a long queue waits, so a slow link never builds a backlog
// of stale input.
#include "app/conn.h"
#include "base/format.h"
#include "node/route.h"

namespace app {

namespace {

// Wheel posts merge into the last queued wheel command from this queue length
// on: a stalled link cannot fill memory with wheel steps.
constexpr std::size_t kWheelMergeFrom = 32;
constexpr auto kWriteWait = std::chrono::seconds(2);

}  // namespace

Conn::Written Conn::writeLine(const std::string& line) {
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

base::Status Conn::send(const CmdRecord& rec) {
    auto b = marshalCmd(rec);
    if (!b) return base::Fail(b.error());
    Written w = writeLine((*b)->line);
    putCmdBuf(std::move(*b));
    return w.Result;
}

void Conn::startLocked() {
    started_ = true;
    if (running_) return;
    running_ = true;
    // The previous loop has ended: it gave up the lock we hold for the last
    // time when it cleared running_.
    if (sender_.joinable()) sender_.join();
    sender_ = std::thread([this] { sendLoop(); });
}

void Conn::postMove(double fx, double fy, int mon) {
    auto b = marshalCmd(CmdMoveTo{"moveto", fx, fy, mon});
    if (!b) return;
    std::lock_guard lock(feedMu_);
    if (closing_ || closed_) {
        putCmdBuf(std::move(*b));
        return;
    }
    startLocked();
    putCmdBuf(std::move(move_));  // the older move is never sent
    move_ = std::move(*b);
    moveSeq_ = ++seq_;
    cond_.notify_all();
}

void Conn::postEvent(const CmdRecord& rec, bool wheel, int clicks) {
    auto b = marshalCmd(rec);
    if (!b) return;
    std::lock_guard lock(feedMu_);
    if (closing_ || closed_) {
        putCmdBuf(std::move(*b));
        return;
    }
    startLocked();
    if (wheel && fifo_.size() >= kWheelMergeFrom && fifo_.back().scroll) {
        FeedItem& last = fifo_.back();
        last.clicks += clicks;
        encodeScroll(*last.buf, last.clicks);
        putCmdBuf(std::move(*b));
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

void Conn::postClip(const std::string& text) {
    postEvent(CmdText{"clip", text});
}

void Conn::dropQueueLocked() {
    putCmdBuf(std::move(move_));
    for (auto& it : fifo_)
        putCmdBuf(std::move(it.buf));
    fifo_.clear();
}

void Conn::sendLoop() {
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
        putCmdBuf(std::move(line));
        if (w.Result) continue;
        // The connection is useless now; closing it also ends Listen on it.
        if (w.On) w.On->Close();
        if (currentCmd() != w.On) continue;  // a reconnection swapped it already
        std::lock_guard lock(feedMu_);
        closed_ = true;
        running_ = false;
        dropQueueLocked();
        cond_.notify_all();
        return;
    }
}

base::Status Conn::Reconnect() {
    auto c = openService(*cmdLink_, node::HostService::Cmd);
    if (!c) return base::Fail(c.error());
    return replaceCmd(std::shared_ptr<base::Conn>(std::move(*c)));
}

base::Status Conn::replaceCmd(std::shared_ptr<base::Conn> c) {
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

}  // namespace app
