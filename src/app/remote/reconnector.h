// The command connection's reconnection for a viewer session: after a loss
// it tries again with a growing wait, and gives up for good once the host
// said it sleeps or shuts down, or did not come back in time (parking).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include "app/remote/remotestatus.h"
#include "app/remote/screenui.h"
#include "base/done.h"
#include "node/clock.h"
#include "node/cmd/notice.h"
#include "node/cmd/powerwatch.h"

namespace node {
class HostConn;
}

namespace app {

// The waits between attempts: step times the attempt's number, at most
// maxSteps steps; a closing session is seen within poll.
struct RetryTimes {
    std::chrono::nanoseconds Step{};
    int MaxSteps = 0;
    std::chrono::nanoseconds Poll{};
};

class reconnector {
  public:
    // status shows the losses and the restoring; closing is the session's
    // closing; now is the clock of the power decisions and the deadlines;
    // sleep waits on the calling thread. status and closing must outlive
    // this.
    reconnector(remoteStatus& status, const base::Done& closing, node::Clock now,
                std::function<void(std::chrono::nanoseconds)> sleep, RetryTimes times);
    reconnector(const reconnector&) = delete;
    reconnector& operator=(const reconnector&) = delete;

    // A power notice of the host; only a later loss gives it a meaning.
    void powerNotice(const node::Notice& n);
    // Why the host went or is gone: a power word, "noreturn", or empty.
    std::string why() const;
    // Whether the session gave up reconnecting.
    bool parked() const;

    enum class outcome { restored, closing, park };
    // The command connection of conn was lost: shows why, then waits and
    // reconnects until it is back (restored), the session closes, or the
    // session should give up (park).
    outcome regain(node::HostConn& conn, screenUI& ui);
    // Gives up for good; the reason to show.
    std::string park();
    // Waits before attempt n+1 (n failed so far); false when the session
    // began closing meanwhile.
    bool waitBeforeRetry(int n);

  private:
    remoteStatus& status_;
    const base::Done& closing_;
    const node::Clock now_;
    const std::function<void(std::chrono::nanoseconds)> sleep_;
    const RetryTimes times_;

    mutable std::mutex mu_;
    node::PowerWatch power_{};
    bool parked_ = false;
};

}  // namespace app
