// An upload run: the plan's folders made on the other computer, then its
// files sent one after the other, each "put" only once the file before it
// was confirmed. What goes out is each file as it is at its turn; while a
// small file's answer is awaited the next one may be read here, and that
// read is used only when the file has not changed since (xferahead.h).
#pragma once

#include <optional>
#include <string>

#include "node/files/xfercopy.h"

namespace node {

class UploadRun final : public PlanRun {
  public:
    UploadRun(const FilesClient& client, const XferPlan& plan);

    base::Status MakeDir(const std::string& dir) override;
    XferResult CopyFile(int i, const ProgressFn& progress) override;

  private:
    // File i as it is now: the one read ahead when it is still that, else
    // opened now.
    base::Result<Outgoing> atTurn(int i);
    // Opens and reads file i ahead of its turn; what cannot be, or changed
    // too lately to be checked, waits for its turn.
    void readAhead(int i);

    int aheadOf_ = -1;  // the file in ahead_
    std::optional<Outgoing> ahead_;
};

}  // namespace node
