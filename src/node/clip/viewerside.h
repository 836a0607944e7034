// The viewer's side of clipboard exchange with one host, beside the host's
// (cmdside.h): the local clipboard watched for text and files copied here,
// the host's text placed, the host's copied image or files promised here
// (viewerpromise.h), files copied here offered to the host (vieweroffer.h),
// and the local image sent on the user's request.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/done.h"
#include "base/timers.h"
#include "node/clip/board.h"
#include "node/clip/memory.h"
#include "node/clip/vieweroffer.h"
#include "node/clip/viewerpromise.h"
#include "node/clip/watch.h"
#include "node/cmd/notice.h"
#include "node/sharedenv.h"
#include "node/tasks.h"

namespace node {

// What sending the local clipboard image came to.
struct ClipPush {
    enum class Outcome {
        NoBoard,     // no clipboard here
        Ours,        // the clipboard holds this program's own promise
        Empty,       // no image on the clipboard
        Unreadable,  // an image that could not be read as PNG
        TooBig,      // over the local limit (Size, Limit)
        NoLink,      // no file session to the host
        Refused,     // the host refused it (Error)
        Sent,        // on the host's clipboard (Size)
    };
    Outcome What = Outcome::NoBoard;
    std::int64_t Size = 0;   // bytes of PNG
    std::int64_t Limit = 0;  // the local limit in bytes
    std::string Error;
};

class ViewerClip {
  public:
    // post: the lines to the host; files: the host's file session, asked
    // afresh for each exchange. board (null: no clipboard here, and the
    // host's clipboard notices are logged and dropped) needs env (for the
    // image limit), which must outlive this. removals: the timer that
    // removes folders of fetched files, removeAfter after their last use;
    // one that outlives this keeps them past its end (see ViewerPromises).
    ViewerClip(ClipPost post, FilesSource files, std::shared_ptr<Board> board, SharedEnv* env,
               std::shared_ptr<base::Timers> removals = nullptr,
               std::chrono::nanoseconds removeAfter = std::chrono::seconds(120));
    // Waits for the exchanges under way.
    ~ViewerClip();
    ViewerClip(const ViewerClip&) = delete;
    ViewerClip& operator=(const ViewerClip&) = delete;

    bool HasBoard() const { return watcher_ != nullptr; }

    // Until stop is raised, sends text copied here to the host and reports
    // files copied here to onFiles, on the calling thread (images go only
    // through PushImage). Returns at once without a board.
    void Watch(const base::Done& stop, ClipWatcher::FilesFunc onFiles);
    // Takes the host's notices that concern the clipboard ("clip",
    // "clipimg", "clipfiles", and whether "state" says the host takes
    // files) and ignores the others; "clipneed" is the caller's, for
    // AnswerNeed. Returns at once: promises run on threads of this exchange.
    void Notice(const node::Notice& n);
    // Offers files copied here to the host; see ViewerOffers::Offer.
    void Offer(const std::vector<std::string>& paths);
    // Answers the host's paste of offered files; blocks for the upload.
    void AnswerNeed(const node::Notice& need);
    // Sends the local clipboard image to the host's clipboard; blocks.
    ClipPush PushImage();
    // Waits for the promises and uploads under way.
    void Wait();

  private:
    SharedEnv* const env_;
    std::shared_ptr<Board> board_;
    ViewerOffers offers_;
    ClipMemory memory_;
    std::unique_ptr<ClipWatcher> watcher_;      // with a board
    std::unique_ptr<ViewerPromises> promises_;  // with a board
    ClipPost post_;
    TaskGroup tasks_;  // last: its threads use everything above
};

}  // namespace node
