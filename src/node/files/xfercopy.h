// A transfer run: one plan's folders made and its files copied in the
// plan's order, each over a fresh connection, doing ahead of a file's turn
// only what the look-ahead policy allows (xferahead.h). One run per
// direction: an upload's (xferup.h) and a download's (xferdown.h); both
// take their connections from the look-ahead dialler this part holds.
#pragma once

#include <string>

#include "base/error.h"
#include "node/files/client.h"
#include "node/files/xferdial.h"
#include "node/files/xferplan.h"

namespace node {

class PlanRun {
  public:
    PlanRun(const PlanRun&) = delete;
    PlanRun& operator=(const PlanRun&) = delete;
    // Drops whatever started ahead, which leaves nothing on either computer.
    virtual ~PlanRun() = default;

    // Why nothing can be made (a download's destination cannot be opened).
    virtual base::Status Opened() const { return {}; }
    // Makes one folder of the plan.
    virtual base::Status MakeDir(const std::string& dir) = 0;
    // Copies plan.Items[i]; call it for 0, 1, 2, ... in turn.
    virtual XferResult CopyFile(int i, const ProgressFn& progress) = 0;

  protected:
    // client: whose dialler, limits and texts the exchanges use; the plan
    // must outlive the run.
    PlanRun(const FilesClient& client, bool upload, const XferPlan& plan);

    const XferPlan& plan_;
    LookaheadDial dial_;
    // The run's own client over those connections. A take leaves waking
    // the helper that dials the next connection to the run, which calls
    // dial_.Refill() once a request is out, while it waits for the answer.
    FilesClient worker_;
};

}  // namespace node
