// The window bridge: the seam between the viewer session (app::remote) and
// the native remote-control window. It opens the window for one session,
// keeps the one active session every window callback acts on, with the
// buttons and keys held on the other computer, adapts the session's window,
// canvas and video outputs to native calls, and answers the callbacks.
//
// Threads: openRemote and runWindow run on the main thread (the Qt thread);
// the callbacks arrive there. Callbacks that may wait on the network or on
// the address book run on tasks of the bridge, joined by its destructor.
// The bridge lock guards the active session and the held sets only: it is
// never held across a call into the session, the feed or the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/remote/remote.h"
#include "app/remote/windowapi.h"
#include "node/tasks.h"

namespace view {
class Screen;
}

namespace node {
class HostConn;
}

namespace app {

class WindowBridge final : public RemoteCallbacks {
  public:
    // opts is handed to every session the bridge makes.
    explicit WindowBridge(RemoteOptions opts = {});
    ~WindowBridge() override;
    WindowBridge(const WindowBridge&) = delete;
    WindowBridge& operator=(const WindowBridge&) = delete;

    // The native window; set once, before the first openRemote.
    void setNative(NativeRemote& native) { native_ = &native; }
    // Opens the files window for a connection the files window does not own;
    // unset: the Files button does nothing.
    void setOpenFiles(std::function<void(std::shared_ptr<node::HostConn>)> open) {
        openFiles_ = std::move(open);
    }

    // Opens the remote-control window for a new session on conn, drawing
    // into screen, starting on monitor mon. A window still open is closed
    // first, which ends its session. Returns once the window is built and
    // the session's loops run.
    void openRemote(std::shared_ptr<node::HostConn> conn, std::shared_ptr<view::Screen> screen,
                    const std::string& title, std::int64_t mon);
    // openRemote, then the application loop unless one runs already; with
    // its own loop it returns when the window has closed.
    void runWindow(std::shared_ptr<node::HostConn> conn, std::shared_ptr<view::Screen> screen,
                   const std::string& title, std::int64_t mon);

    // Ends the active session, if any, and waits for the bridge's tasks, so
    // that nothing of a session calls the native window any more. Call
    // before the native window goes; the destructor does it too.
    void close();

    // The active session; null when no window is open.
    std::shared_ptr<remote> session() const;
    // What the other computer holds now.
    std::set<std::string> heldButtonsForTests() const;
    std::set<std::string> heldKeysForTests() const;

    void goWindowReady(int w, int h) override;
    void goWindowPlace(int x, int y, int w, int h, bool full) override;
    void goResized(int w, int h) override;
    void goSettled(int w, int h) override;
    void goClosing() override;
    void goPlace(int w, int h, PlaceRect& out) override;
    bool goFraction(int w, int h, int x, int y, double& fx, double& fy) override;
    bool goPanBy(int dx, int dy) override;
    void goZoomWheel(int dir, int x, int y) override;
    void goPickMonitor(int index) override;
    void goPickQuality(int index) override;
    void goPickZoom(int index) override;
    void goToggleSound() override;
    void goOpenFiles() override;
    void goPutClipImage() override;
    void goToggleSysKeys() override;
    void goSysKeysRefused() override;
    void goPointer(double fx, double fy) override;
    void goButton(const std::string& name, bool down) override;
    void goScroll(int n) override;
    void goText(const std::string& text) override;
    void goKey(const std::string& name, bool down) override;
    bool goKeyCode(int code, bool down) override;
    void goModifier(int which, bool down) override;
    void goFocusLost() override;

    // The session's view of the window: each call one native call.
    class UI;

  private:
    // Runs fn with the active session on a task of the bridge.
    void background(std::function<void(remote&, screenUI&)> fn);
    // Clears the held sets without releasing anything (the connection that
    // pressed them is gone).
    void forgetHeld();

    const RemoteOptions opts_;
    NativeRemote* native_ = nullptr;
    std::shared_ptr<UI> ui_;
    std::function<void(std::shared_ptr<node::HostConn>)> openFiles_;

    mutable std::mutex mu_;
    std::shared_ptr<remote> active_;
    std::set<std::string> buttons_;
    std::set<std::string> keys_;

    node::TaskGroup tasks_;  // last: joined before the members above go
};

}  // namespace app
