// An address on this machine that never answers a connect: a listening
// socket whose queue of connections waiting to be accepted is full, so the
// kernel drops every further SYN and the connecting side waits in SYN_SENT
// until its own limit or its cancellation.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/fd.h"

namespace testing_support {

class Blackhole {
  public:
    Blackhole();
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;

    // False when no such address could be made.
    bool ok() const { return port_ != 0; }
    // "127.0.0.1:PORT".
    std::string Addr() const { return "127.0.0.1:" + std::to_string(port_); }

    // Waits until some socket of this machine is in SYN_SENT towards the
    // address, that is, a connect to it is under way. False after limit.
    bool WaitConnecting(std::chrono::milliseconds limit = std::chrono::seconds(20)) const;

  private:
    base::Fd listener_;
    std::vector<base::Fd> queued_;  // connected, never accepted
    int port_ = 0;
};

}  // namespace testing_support
