// The Qt side of the remote-control window's boundary: app::NativeRemote on
// a RemoteWindow, the picture surface and the video layer. The calls that
// may come from any thread copy their arguments and post the window work to
// the Qt thread, where it runs in the order of the calls.
//
// One per process, made on the Qt thread after the QApplication; it
// outlives every window it opens, and the key state of input capture with
// it.
#pragma once

#include <QObject>
#include <memory>

#include "app/remote/windowapi.h"
#include "app/ui/input.h"
#include "app/ui/surface.h"
#include "base/mainthread.h"

namespace view {
class VideoLayer;
}

namespace ui {

class RemoteWindow;

class RemoteNativeQt final : public QObject, public app::NativeRemote {
  public:
    // main: the Qt thread's seam; it outlives this.
    RemoteNativeQt(base::MainThread& main, app::RemoteCallbacks& cb);
    ~RemoteNativeQt() override;

    void uiRemoteOpen(const app::RemoteOpenArgs& a) override;
    void uiRemoteClose() override;
    void uiRemoteLoop() override;
    void uiRemoteShutdown() override;
    void uiSetStatus(const std::string& text, bool warn) override;
    void uiSetMonitors(const std::vector<std::string>& labels, int selected) override;
    void uiSetZoomIndex(int index) override;
    void uiSetSysKeys(const std::string& title, bool on) override;
    void uiSetSound(const std::string& title) override;
    void uiRedraw() override;
    void uiForgetHeld() override;
    view::Canvas::Buffer uiPicBuffer(int w, int h) override;
    bool uiPicBegin(std::uint64_t gen) override;
    void uiPicEnd() override;
    void uiPicPresent(const base::Rect& part) override;
    void uiVideoFrame(std::span<const std::uint8_t> sps, std::span<const std::uint8_t> pps,
                      std::span<const std::uint8_t> au, bool key) override;
    void uiVideoStop() override;

    // The window open now or last closed; null before the first open.
    RemoteWindow* windowForTests() const { return win_.get(); }
    Surface& surfaceForTests() { return surface_; }

  private:
    template <typename F>
    void post(F fn);

    base::MainThread& main_;
    app::RemoteCallbacks& cb_;
    InputCapture input_;
    Surface surface_;
    std::unique_ptr<view::VideoLayer> video_;
    std::unique_ptr<RemoteWindow> win_;
    bool sysKeys_ = true;  // the process's system-keys flag
};

}  // namespace ui
