// The connections whose request line has not come yet, oldest first. A
// client copying many files dials its next exchanges' connections ahead
// and uses them in the order their handshakes ended; when one request is
// done, the next is due on the oldest waiting connection at once. Nudging
// that connection as the finished request's answer leaves wakes its thread
// while the client reads the answer and sends the next request, so the
// request finds the thread polling rather than asleep.
#pragma once

#include <deque>
#include <mutex>

#include "base/net.h"

namespace node {

class RequestWaiters {
  public:
    // Marks conn (null: nothing) as waiting for its request while alive.
    class Entry {
      public:
        Entry(RequestWaiters& all, base::TcpConn* conn);
        ~Entry();
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;

      private:
        RequestWaiters& all_;
        base::TcpConn* conn_;
    };

    // Nudges the connection that has waited longest, if any.
    void NudgeOldest();

  private:
    std::mutex mu_;
    std::deque<base::TcpConn*> waiting_;  // guarded by mu_
};

}  // namespace node
