// The exchanges of one transfer run: its folders made and its files copied
// in the plan's order, each over a fresh connection, with as much started
// ahead of its turn as the look-ahead policy allows (xferahead.h).
#pragma once

#include <deque>
#include <string>

#include "base/error.h"
#include "base/fd.h"
#include "node/files/client.h"
#include "node/files/xferdial.h"
#include "node/files/xferplan.h"

namespace node {

class PlanCopier {
  public:
    // client: whose dialler, limits and texts the exchanges use; the plan
    // must outlive the copier. Dropping the copier drops whatever started
    // ahead, which leaves nothing on either computer.
    PlanCopier(const FilesClient& client, bool upload, const XferPlan& plan);
    PlanCopier(const PlanCopier&) = delete;
    PlanCopier& operator=(const PlanCopier&) = delete;

    // A download's destination could not be opened: nothing can be made.
    const base::Status& Opened() const { return opened_; }
    // Makes one folder of the plan: on the other computer, or beneath the
    // destination here, never through a link.
    base::Status MakeDir(const std::string& dir);
    // Copies plan.Items[i]; call it for 0, 1, 2, ... in turn.
    XferResult CopyFile(int i, const ProgressFn& progress);

  private:
    // Copies file i of a download, with the requests of the files up to upto
    // out.
    XferResult receive(int i, int upto, const ProgressFn& progress);
    // Opens file next_ of an upload ahead, once.
    void openNext();

    const bool upload_;
    const XferPlan& plan_;
    LookaheadDial ahead_;
    // The run's own client over those connections.
    FilesClient worker_;
    base::Status opened_;
    // A download creates everything beneath the destination's handle, and
    // successive files mostly share their folder: its handle is kept.
    base::Fd dst_;
    std::string folderRel_;
    base::Fd folder_;
    // An upload opens and reads its next file here while it waits for the
    // answer to a small one, whose content went with its request (nothing of
    // the next is sent before its turn; after a larger one, whose content
    // streams first, the next is read at its own turn): the file opened
    // ahead, or why it could not be.
    int next_ = 0;          // the file whose turn comes next
    int openedAhead_ = -1;  // the file in nextFile_ (-1: none)
    bool streams_ = false;  // the file under way streams its content
    base::Result<Outgoing> nextFile_;
    // A download's requests out, for the files asked_ - gets_.size() on.
    std::deque<base::Result<FileCall>> gets_;
    int asked_ = 0;
};

}  // namespace node
