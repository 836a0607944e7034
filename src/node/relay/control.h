// The relay control connection shared by the host's relay session, its
// keep-alive and the tunnels' failure reports. Internal to the relay client.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "base/json.h"
#include "base/net.h"

namespace node {

// The control connection as the session, its keep-alive and the tunnels'
// failure reports share it: every line goes out under one mutex, so lines
// never interleave.
class relayControl {
  public:
    explicit relayControl(std::chrono::nanoseconds writeTimeout) : write_(writeTimeout) {}

    // Installs the control connection, or clears it with null.
    void set(std::shared_ptr<base::TcpConn> conn);
    // Writes msg as one line within the write time-out; fails with
    // "связи с посредником нет" while there is no control connection.
    base::Status tell(const base::Json& msg);

  private:
    std::mutex mu_;
    std::shared_ptr<base::TcpConn> conn_;
    std::chrono::nanoseconds write_;
};

}  // namespace node
