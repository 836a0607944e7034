// The viewer's offers of files copied here to the host's clipboard
// ("clipfiles"), and their upload when the host pastes them ("clipneed",
// answered with "clipdone").
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "node/clip/transfer.h"
#include "node/cmd/notice.h"
#include "node/cmd/viewerlines.h"
#include "node/sharedenv.h"

namespace node {

// Posts a line to the host over the session's command connection; returns
// at once.
using ClipPost = std::function<void(const CmdRecord& rec)>;

class ViewerOffers {
  public:
    // post: the lines to the host; files: the host's file session for
    // uploads; env (null: sizes in the default words) must outlive this.
    ViewerOffers(ClipPost post, FilesSource files, SharedEnv* env);
    ViewerOffers(const ViewerOffers&) = delete;
    ViewerOffers& operator=(const ViewerOffers&) = delete;

    // Whether the host takes files from this clipboard, as its state
    // notices say.
    void HostTakesFiles(bool on);
    // Files copied here, as the clipboard watcher reports them: offered to
    // the host when it takes files, within the offer limits. Each offer
    // replaces the one before.
    void Offer(const std::vector<std::string>& paths);
    // The host pastes offered files: uploads them into the folder it names
    // and answers "clipdone" (with the error when they did not go). Blocks
    // for the whole upload.
    void AnswerNeed(const Notice& need);

  private:
    // The files offered last: the offer id and the local paths, by index.
    struct offer {
        std::string id;
        std::vector<std::string> paths;
    };

    const ClipPost post_;
    const FilesSource files_;
    SharedEnv* const env_;
    std::mutex mu_;
    bool clipIn_ = false;
    std::optional<offer> offer_;
    std::atomic<bool> clipInNoted_{false};  // the host takes no files: logged once
};

}  // namespace node
