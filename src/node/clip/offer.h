// The host's side of a file offer from the viewer's clipboard. The viewer
// copied files and offered them ("clipfiles"); this host promised them on its
// clipboard. When something pastes here, Path asks the viewer for every
// offered file at once ("clipneed" naming a fresh private folder), watches
// the folder grow while the viewer uploads into it over the file service,
// and takes the viewer's "clipdone" as the end. Later pastes are served from
// that folder until a while after the last one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timers.h"
#include "node/clip/keptfolder.h"
#include "node/cmd/proto.h"

namespace node {

// Waiting times of an offer; tests shorten them.
struct ClipOfferTimes {
    std::chrono::nanoseconds Answer = std::chrono::seconds(10);        // nothing arrived at all
    std::chrono::nanoseconds Stall = std::chrono::seconds(30);         // nothing changed since
    std::chrono::nanoseconds Poll = std::chrono::milliseconds(250);    // folder measured
    std::chrono::nanoseconds RemoveAfter = std::chrono::seconds(120);  // folder kept unused
};

// "тот, кто предложил файлы, уже отключился": the session that made the offer
// has ended.
const base::Error& ErrOfferGone();

// Bytes (a link's own size, folders nothing) and entries below dir, walked
// without following links; 0 and 0 when dir cannot be read.
std::pair<std::int64_t, std::int64_t> treeSize(const std::string& dir);

// Removes dir with all its contents after the delay, on the timer of the
// folders' owner; a failure is ignored. Empty dir: nothing.
void removeClipDirLater(const base::TimersRef& later, const std::string& dir,
                        std::chrono::nanoseconds after);

// One offer. Made by the command session on its reader thread; Path runs on
// the thread of the clipboard's data request and blocks it for the whole
// fetch. Thread-safe. Lock order: the fetch lock before mu_.
class ClipOffer {
  public:
    // ask sends a line to the viewer (the session's Push); removals: the
    // timer of the folders' owner, which removes them after their last use.
    ClipOffer(std::string id, std::vector<PromisedFile> files, std::function<void(StateMsg)> ask,
              base::TimersRef removals, ClipOfferTimes times = {});
    ClipOffer(const ClipOffer&) = delete;
    ClipOffer& operator=(const ClipOffer&) = delete;

    const std::string ID;
    const std::vector<PromisedFile> Files;

    // The local path of file i, fetching every offered file first when they
    // are not here. One fetch at a time; a paste waiting for another's
    // fetch is then served from its folder.
    base::Result<std::string> Path(std::size_t i);
    // Takes the viewer's answer ("clipdone": its error text, empty for
    // success) without waiting; a second pending answer is dropped.
    void Answer(std::string error);
    // The session that made the offer has ended: a fetch under way fails at
    // once, later ones never start.
    void Gone();
    // Drops the fetched folder (removed after the delay).
    void Forget();

  private:
    // The parts of Path: the fetch into dir, and the paths of what landed.
    base::Result<std::vector<std::string>> fetchInto(const std::string& dir);
    base::Result<std::vector<std::string>> landed(const std::string& dir) const;
    // Where file i lands in dir.
    std::string pathIn(const std::string& dir, std::size_t i) const;

    const std::function<void(StateMsg)> ask_;
    const base::TimersRef removals_;
    const ClipOfferTimes times_;
    // The folder of the last whole fetch; its paths are pathIn's.
    const std::shared_ptr<KeptFolder> fetched_;
    std::mutex fetching_;  // held by Path for its whole run

    std::mutex mu_;  // everything below
    std::condition_variable cv_;
    std::optional<std::string> answer_;
    bool gone_ = false;
};

}  // namespace node
