// The viewer's promises of the host's copied image or files on the local
// clipboard, fetched over the host's file service when something pastes
// them. Fetched files live in a private temporary folder that goes a while
// after the last paste from it, or after the promise is replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/timers.h"
#include "node/clip/board.h"
#include "node/clip/keptfolder.h"
#include "node/clip/transfer.h"
#include "node/sharedenv.h"

namespace node {

class ViewerPromises {
  public:
    // board: the local clipboard; files: the host's file session, asked
    // afresh each time. env must outlive the promises.
    // removals: the timer of the folders' removals, which may outlive this
    // (the process's: a folder is kept until its time even after the
    // promises go); null: a timer of this object's own, whose end with this
    // removes every folder at once. removeAfter: how long a folder of
    // fetched files outlives its last use.
    ViewerPromises(std::shared_ptr<Board> board, FilesSource files, SharedEnv& env,
                   std::shared_ptr<base::Timers> removals = nullptr,
                   std::chrono::nanoseconds removeAfter = std::chrono::seconds(120));
    // A promise made here may be pasted after this is gone: its files
    // already fetched are still served from their folder, which goes
    // removeAfter after its last use; anything else finds no session.
    ~ViewerPromises();
    ViewerPromises(const ViewerPromises&) = delete;
    ViewerPromises& operator=(const ViewerPromises&) = delete;

    // Promises the image the host announced (n bytes) unless it is over the
    // local limit; the previous promise stays then.
    void PromiseImage(std::int64_t n);
    // Promises the files the host announced unless the list is refused
    // (more than 4096 entries, a negative size, over 1 GiB in all); the
    // previous promise stays then. Otherwise the previous promise's folder
    // goes after the delay.
    void PromiseFiles(const std::vector<PromisedFile>& files);
    // The host's file session, through the same guard as the fetches; null
    // once this is gone or when none can be made.
    std::shared_ptr<FilesClient> Session();

  private:
    // What a promise's fetch reaches, shared with the clipboard's promise,
    // which may outlive this. mu guards files; fmu the file promise with
    // its folder taken together. Neither is held across a transfer.
    struct Fetching {
        std::mutex mu;
        FilesSource files;  // emptied when the promises go
        std::chrono::nanoseconds removeAfter{};
        base::TimersRef later;  // the promises' timer

        std::mutex fmu;
        std::shared_ptr<KeptFolder> temp;  // the current promise's folder
        std::vector<PromisedFile> items;   // the current file promise, as announced

        std::shared_ptr<FilesClient> session();
        // The local path of promised file i, fetched into the promise's
        // folder unless an earlier paste brought it.
        base::Result<std::string> fetchFile(std::size_t i);
        // Fetches f with session s into folder/<i>, whole or not at all.
        base::Result<std::string> fetchInto(FilesClient& s, const PromisedFile& f,
                                            const std::string& folder, std::size_t i);
        // The promise's folder, made when there is none or it has vanished
        // (gone was the value read before).
        base::Result<std::string> folder(const std::string& gone);
        // Drops the file promise and removes its folder after the delay.
        void forget();
        void removeLater(const std::string& dir);
    };
    static std::vector<std::uint8_t> fetchImage(const std::shared_ptr<Fetching>& link,
                                                SharedEnv& env, std::int64_t n);

    std::shared_ptr<Board> board_;
    std::shared_ptr<Fetching> link_;
    SharedEnv& env_;
    // The folders' removals; when it is this object's own, its end runs
    // those still pending.
    std::shared_ptr<base::Timers> removals_;
};

}  // namespace node
