// The viewer's clipboard exchange of images and files with one host: the
// host's copied image or files promised on the local clipboard and fetched
// when something pastes them, and the local image sent to the host on the
// user's request. Fetched files live in a private temporary folder that goes
// a while after the last paste from it, or after the promise is replaced.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/remote/remote.h"
#include "node/clip/board.h"
#include "node/hostenv.h"

namespace app {

class clipRemote final : public clipBridge {
  public:
    // board: the local clipboard; files: the host's file session, asked
    // afresh each time (null when the session is closing). env must
    // outlive the bridge.
    // removeAfter: how long a folder of fetched files outlives its last use.
    clipRemote(std::shared_ptr<node::Board> board, FilesSource files, node::HostEnv& env,
               std::chrono::nanoseconds removeAfter = std::chrono::seconds(120));
    // A promise made here may be pasted after the bridge is gone: from then
    // on its fetch finds no session.
    ~clipRemote() override;
    clipRemote(const clipRemote&) = delete;
    clipRemote& operator=(const clipRemote&) = delete;

    // Promises the image the host announced (n bytes) unless it is over the
    // local limit; the previous promise stays then.
    void promiseImage(std::int64_t n) override;
    // Promises the files the host announced unless the list is refused
    // (more than 4096 entries, a negative size, over 1 GiB in all); the
    // previous promise stays then. Otherwise the previous promise's folder
    // goes after the delay.
    void promiseFiles(const std::vector<node::PromisedFile>& files) override;
    // Sends the local clipboard image to the host's clipboard; the text to show.
    std::string putImage() override;

    // The prefix of the folders of fetched files in the system's temporary
    // folder.
    static constexpr std::string_view kTempPrefix = "zelmoran-clip-";

    // What a promise's fetch reaches, shared with the clipboard's promise
    // registry, which may outlive the bridge. mu guards files; fmu the file
    // promise's state. Neither is held across a transfer.
    struct Link : std::enable_shared_from_this<Link> {
        std::mutex mu;
        FilesSource files;  // emptied when the bridge goes
        std::chrono::nanoseconds removeAfter{};

        std::mutex fmu;
        std::string temp;                       // the current promise's folder; empty: none yet
        std::vector<node::PromisedFile> items;  // the current file promise, as announced
        std::uint64_t pastes = 0;               // file requests answered with a path

        std::shared_ptr<node::FilesClient> session();
        // The local path of promised file i, fetched into the promise's
        // folder unless an earlier paste brought it.
        base::Result<std::string> fetchFile(std::size_t i);
        base::Result<std::string> fetch(const node::PromisedFile& f, const std::string& dir);
        // Drops the file promise and removes its folder after the delay.
        void forget();
        // Removes the folder after the delay unless another paste comes.
        void keepTemp();
        void removeLater(const std::string& dir);
    };
    static std::vector<std::uint8_t> fetchImage(const std::shared_ptr<Link>& link,
                                                node::HostEnv& env, std::int64_t n);
    std::shared_ptr<node::FilesClient> session();

    std::shared_ptr<node::Board> board_;
    std::shared_ptr<Link> link_;
    node::HostEnv& env_;
};

// The session's MakeClip over env.
std::function<std::unique_ptr<clipBridge>(std::shared_ptr<node::Board>, FilesSource)> clipMaker(
    node::HostEnv& env, std::chrono::nanoseconds removeAfter = std::chrono::seconds(120));

}  // namespace app
