// A viewer session of this program against the real program serving in the
// first namespace of a NetnsPair: the dial (retried while the host starts)
// and the session over the connection, with the clipboard exchange when a
// board is given. Shared by the whole-process tests and the benchmarks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "app/remote/remote.h"
#include "node/clip/board.h"
#include "node/hostenv.h"

namespace testing_support {

struct ViewerSetup {
    std::string Title = "A";
    // The address book's file.
    std::string Peers;
    // The local clipboard and the viewer's settings: with both set the
    // session exchanges the clipboard. Env must outlive the session.
    std::shared_ptr<node::Board> Board;
    node::SharedEnv* Env = nullptr;
    app::RemoteTimes Times{};
};

struct ViewerSession {
    std::shared_ptr<app::remote> Session;  // null when the host never answered
    std::string HostID;                    // the identity the host proved
    std::string Error;                     // the last dial's error otherwise
};

// Dials the host at the first namespace's address from the calling thread
// (already moved into the second namespace), for up to half a minute, and
// opens a session over the connection; the caller starts it.
ViewerSession OpenViewerSession(const ViewerSetup& setup);

// The session's window for a caller without one: nothing is drawn, the
// status line is kept so that the caller can wait until the session has
// described the host (its services, the host's clipboard watcher among
// them, run from then on).
class StatusOnlyUI final : public app::screenUI {
  public:
    void ForgetHeld() override {}
    void Monitors(const std::vector<std::string>&, std::int64_t) override {}
    void Redraw() override {}
    void Sound(const std::string&) override {}
    void Status(const std::string& text, bool warn) override;
    void SysKeys(const std::string&, bool) override {}
    void ZoomIndex(std::int64_t) override {}

    // True once the status line starts with "<title> · " (within limit).
    bool WaitDescribed(const std::string& title, std::chrono::seconds limit);

  private:
    std::mutex mu_;
    std::condition_variable changed_;
    std::string status_;
};

}  // namespace testing_support
