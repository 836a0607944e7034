// The viewer's clipboard exchange of images with one host: the host's copied
// image promised on the local clipboard and fetched when something pastes
// it, and the local image sent to the host on the user's request.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/remote.h"
#include "node/clip/board.h"
#include "node/hostenv.h"

namespace app {

class clipRemote final : public clipBridge {
  public:
    // board: the local clipboard; files: the host's file session, asked
    // afresh each time (null when the session is closing). env must
    // outlive the bridge.
    clipRemote(std::shared_ptr<node::Board> board, FilesSource files, node::HostEnv& env);
    // A promise made here may be pasted after the bridge is gone: from then
    // on its fetch finds no session.
    ~clipRemote() override;
    clipRemote(const clipRemote&) = delete;
    clipRemote& operator=(const clipRemote&) = delete;

    // Promises the image the host announced (n bytes) unless it is over the
    // local limit; the previous promise stays then.
    void promiseImage(std::int64_t n) override;
    // Files go through the files window; the clipboard carries none.
    void promiseFiles(const std::vector<node::PromisedFile>& files) override;
    void answerClipNeed(const Notice& need) override;
    void offerFiles(const std::vector<std::string>& paths) override;
    // Sends the local clipboard image to the host's clipboard; the text to show.
    std::string putImage() override;

  private:
    // What a promise's fetch reaches, shared with the clipboard's promise
    // registry, which may outlive the bridge.
    struct Link {
        std::mutex mu;
        FilesSource files;  // emptied when the bridge goes
    };
    static std::vector<std::uint8_t> fetchImage(const std::shared_ptr<Link>& link,
                                                node::HostEnv& env, std::int64_t n);
    std::shared_ptr<node::FilesSession> session();

    std::shared_ptr<node::Board> board_;
    std::shared_ptr<Link> link_;
    node::HostEnv& env_;
};

// The session's MakeClip over env.
std::function<std::unique_ptr<clipBridge>(std::shared_ptr<node::Board>, FilesSource)> clipMaker(
    node::HostEnv& env);

}  // namespace app
