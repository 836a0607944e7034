// A download run: the plan's folders made beneath the destination here,
// never through a link, then its files received one after the other, each
// asked for at its turn (xferahead.h). Nothing here is created before a
// file's turn.
#pragma once

#include <string>

#include "base/fd.h"
#include "node/files/xfercopy.h"

namespace node {

class DownloadRun final : public PlanRun {
  public:
    DownloadRun(const FilesClient& client, const XferPlan& plan);

    base::Status Opened() const override { return opened_; }
    base::Status MakeDir(const std::string& dir) override;
    XferResult CopyFile(int i, const ProgressFn& progress) override;

  private:
    // The folder handle of a file beneath the destination.
    base::Result<int> folderOf(const std::string& rel);

    base::Status opened_;
    // Everything is created beneath the destination's handle, and
    // successive files mostly share their folder: its handle is kept.
    base::Fd dst_;
    std::string folderRel_;
    base::Fd folder_;
};

}  // namespace node
