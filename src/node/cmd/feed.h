// The viewer's command feed over the command connection: any thread posts,
// one send thread writes the lines in order. Pointer moves are coalesced to
// the newest one, and wheel steps merge once a long queue waits, so a slow
// link never builds a backlog of stale input. After a loss a new connection
// is swapped in and the feed goes on over it.
//
// Threads: any thread posts; one send thread (started by the first post,
// joined by Close or the destructor) writes. The feed's lock and the
// connection lock are never held together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/net.h"
#include "node/cmd/viewerlines.h"

namespace node {

class CmdFeed {
  public:
    // Starts idle over conn (which may be null: nothing to write on yet).
    explicit CmdFeed(std::shared_ptr<base::Conn> conn);
    ~CmdFeed();  // Close, if not done yet
    CmdFeed(const CmdFeed&) = delete;
    CmdFeed& operator=(const CmdFeed&) = delete;

    // The command connection current at the call; null when there is none.
    std::shared_ptr<base::Conn> Current();

    // Posts return at once and never report failure: while the feed is
    // closing, closed or broken they are dropped.
    void PostMove(double fx, double fy, int mon);
    void PostEvent(const CmdRecord& rec, bool wheel = false, int clicks = 0);
    // Encodes and writes rec at once, past the queue; for callers that run
    // no feed.
    base::Status Send(const CmdRecord& rec);
    // Puts c in place of the command connection and closes the old one; the
    // queue starts empty. Refused with "окно закрывается" (c is closed) while
    // the feed closes.
    base::Status Replace(std::shared_ptr<base::Conn> c);
    // Sends what is queued (waiting at most 3 s for it), then closes the
    // command connection. Never fails; later calls do nothing.
    void Close();

  private:
    struct FeedItem {
        std::uint64_t seq = 0;
        CmdBufPtr buf;
        bool scroll = false;
        std::int64_t clicks = 0;
    };
    // The write of one line under the connection lock, with a 2 s deadline;
    // gives the connection written on.
    struct Written {
        std::shared_ptr<base::Conn> On;
        base::Status Result;
    };
    Written writeLine(const std::string& line);
    // A new record may join the queue: false, with b given back, once the
    // feed is closing; else the sender is running.
    bool admitLocked(CmdBufPtr& b);
    void startLocked();
    void dropQueueLocked();
    void sendLoop();

    std::mutex cmdMu_;  // guards cmd_ and serialises every write on it
    std::shared_ptr<base::Conn> cmd_;

    std::mutex feedMu_;  // guards the feed below
    std::condition_variable cond_;
    bool started_ = false;  // posted to at least once
    std::uint64_t seq_ = 0;
    CmdBufPtr move_;
    std::uint64_t moveSeq_ = 0;
    std::deque<FeedItem> fifo_;
    bool closing_ = false, closed_ = false, running_ = false;
    std::thread sender_;
};

}  // namespace node
