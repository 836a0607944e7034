// The files window's bridge: the seam between the window objects of
// fileswindow.h and the one native files window of the process. It keeps the
// current window object (opening another replaces it), the registry of the
// prompts open in the window (asks, numbered from 1 and never reused), and
// answers the native window's callbacks.
//
// Threads: openFiles, runFilesWindow and the callbacks run on the main
// thread; filesSession on any. Confirmed prompts run on tasks of the bridge,
// and replaced or closed window objects are released there (their sessions
// may still be copying), so the main thread never waits for the other
// computer. Two locks, never held together and never across a call into a
// window object, the session or the native side: the files lock guards the
// current window, the asks lock the registry.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/files/filesapi.h"
#include "app/files/fileswindow.h"
#include "node/tasks.h"

namespace node {
class HostConn;
}

namespace app {

// One open prompt: a name prompt has check and done, a question yes only.
struct filesAsk {
    filesUI::CheckFn check;
    filesUI::DoneFn done;
    std::function<void()> yes;
};

class FilesBridge final : public FilesCallbacks {
  public:
    FilesBridge() = default;
    // close().
    ~FilesBridge() override;
    FilesBridge(const FilesBridge&) = delete;
    FilesBridge& operator=(const FilesBridge&) = delete;

    // The native window; set once, before the first openFiles, and it
    // outlives the bridge's use of it (see close).
    void setNative(NativeFiles& native) { native_ = &native; }

    // Opens the files window for conn; own: the window closes conn when it
    // is replaced or closed. The window object open before is replaced (its
    // connection closed when it owned it); the native window is reused.
    void openFiles(std::shared_ptr<node::HostConn> conn, bool own);
    // openFiles with own set, then the application loop unless one runs.
    void runFilesWindow(std::shared_ptr<node::HostConn> conn);
    // The current window object; null when none is open.
    std::shared_ptr<filesWindow> filesSession() const;

    // Registers a prompt; its number.
    int addAsk(filesAsk ask);
    // The prompt registered under n, removed when remove is set.
    std::optional<filesAsk> peekAsk(int n, bool remove);

    // Forgets the current window (closing an owned connection) and waits
    // for the bridge's tasks; after it no window object pushes to the native
    // window. Call before the native window goes.
    void close();

    std::optional<std::string> goFilesCheck(int ask, const std::string& text) override;
    void goFilesAnswer(int ask, bool confirmed, const std::string& text) override;
    void goFilesSelect(int side, const std::vector<int>& rows) override;
    void goFilesActivate(int side, int row) override;
    void goFilesSend() override;
    void goFilesRecv() override;
    void goFilesRefresh() override;
    void goFilesNewFolder(int side) override;
    void goFilesRename(int side) override;
    void goFilesDelete(int side) override;
    void goFilesDrop(const std::vector<std::string>& paths) override;
    void goFilesClosed() override;

  private:
    class nativeFiles;

    // Whether pushes of the window object numbered serial go through.
    bool isCurrent(std::uint64_t serial) const;
    // Closes an owned connection and lets the object go on a task.
    void retire(std::shared_ptr<filesWindow> w);

    NativeFiles* native_ = nullptr;

    mutable std::mutex filesMu_;  // the files lock
    std::shared_ptr<filesWindow> current_;
    std::uint64_t currentSerial_ = 0;  // 0: none
    std::uint64_t lastSerial_ = 0;

    std::mutex asksMu_;  // the asks lock
    std::map<std::int64_t, filesAsk> asks_;
    std::int64_t lastAsk_ = 0;

    // Last: joined before the fields above go.
    node::TaskGroup tasks_;
};

}  // namespace app
