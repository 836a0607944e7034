/*
 * Joins the session to one remote-control window at a time. Opening, closing and running the loop
 * act directly and belong on the Qt thread; changes to what the window shows are posted there and
 * do nothing when no window is left. Picture and video data skip the queue and go straight to the
 * surface and the video layer, and only the repaint that follows is posted.
 */
#include "app/ui/remotenative.h"

#include <QApplication>
#include <QStringList>
#include <QThread>

#include "app/ui/qtmainthread.h"
#include "app/ui/remoteview.h"
#include "app/ui/remotewindow.h"
#include "view/videolayer.h"

namespace ui {
namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

RemoteNativeQt::RemoteNativeQt(base::MainThread& main, app::RemoteCallbacks& cb)
    : main_(main), cb_(cb), input_(cb), video_(std::make_unique<view::VideoLayer>([this] {
          post([this] {
              if (!win_) return;
              win_->view()->placeLayers();
              win_->view()->update();
          });
      })) {}

RemoteNativeQt::~RemoteNativeQt() {
    // The decoding thread posts to this object: it ends before the rest.
    video_.reset();
}

template <typename F>
void RemoteNativeQt::post(F fn) {
    // The result is ignored: once the loop has stopped, the work is dropped without a word to the
    // caller.
    PostWhile(main_, this, std::move(fn));
}

void RemoteNativeQt::uiRemoteOpen(const app::RemoteOpenArgs& a) {
    uiRemoteClose();
    // A write begun for the last window fails from here on, and the video
    // waits for parameter sets of the new stream.
    surface_.drop();
    // Taken and thrown away: a present still noted here was meant for the last window.
    surface_.takePresent();
    video_->reset();
    win_ = std::make_unique<RemoteWindow>(cb_, surface_, *video_, input_, a, sysKeys_);
    win_->show();
    if (a.Full) win_->showFullScreen();
    win_->raise();
    win_->activateWindow();
    // Measured after showing, as full screen may change the size; in device pixels, not points.
    const QSize b = win_->view()->backingSize();
    cb_.goWindowReady(b.width(), b.height());
}

void RemoteNativeQt::uiRemoteClose() {
    if (!win_) return;
    win_->close();
    win_.reset();
}

void RemoteNativeQt::uiRemoteLoop() {
    // A loop already running on this thread serves the window too, so the call returns at once
    // instead of nesting another.
    if (QThread::currentThread()->loopLevel() > 0) return;
    if (win_) {
        // A window closed by now can no longer end the loop by closing, so none is started for it.
        if (win_->closed()) return;
        win_->setQuitWithWindow(true);
    }
    QApplication::exec();
}

void RemoteNativeQt::uiRemoteShutdown() {
    if (win_) win_->shutdown();
}

void RemoteNativeQt::uiSetStatus(const std::string& text, bool warn) {
    post([this, t = q(text), warn] {
        if (win_) win_->setStatus(t, warn);
    });
}

void RemoteNativeQt::uiSetMonitors(const std::vector<std::string>& labels, int selected) {
    QStringList l;
    for (const auto& s : labels)
        l << q(s);
    post([this, l = std::move(l), selected] {
        if (win_) win_->setMonitors(l, selected);
    });
}

void RemoteNativeQt::uiSetZoomIndex(int index) {
    post([this, index] {
        if (win_) win_->setZoomIndex(index);
    });
}

void RemoteNativeQt::uiSetSysKeys(const std::string& title, bool on) {
    post([this, t = q(title), on] {
        // Kept even without a window: uiRemoteOpen hands the flag to the next one.
        sysKeys_ = on;
        if (win_) win_->setSysKeys(t, on);
    });
}

void RemoteNativeQt::uiSetSound(const std::string& title) {
    post([this, t = q(title)] {
        if (win_) win_->setSound(t);
    });
}

void RemoteNativeQt::uiRedraw() {
    post([this] {
        if (!win_) return;
        win_->view()->placeLayers();
        win_->view()->update();
    });
}

void RemoteNativeQt::uiForgetHeld() {
    post([this] { input_.forgetHeld(); });
}

// Answered on the caller's thread, since the buffer has to be returned at once.
view::Canvas::Buffer RemoteNativeQt::uiPicBuffer(int w, int h) {
    return surface_.buffer(w, h);
}

bool RemoteNativeQt::uiPicBegin(std::uint64_t gen) {
    return surface_.begin(gen);
}

void RemoteNativeQt::uiPicEnd() {
    surface_.end();
}

void RemoteNativeQt::uiPicPresent(const base::Rect& part) {
    // Posts only when the surface asks for it; otherwise nothing is queued for this part.
    if (!surface_.requestPresent({part.Left, part.Top, part.Width(), part.Height()})) return;
    post([this] {
        // Taken before the window is checked, so that a present is used up even when its window is
        // closed or gone.
        const Surface::Shown s = surface_.takePresent();
        if (win_ && !win_->closed()) win_->view()->present(s.part, s.size);
    });
}

void RemoteNativeQt::uiVideoFrame(std::span<const std::uint8_t> sps,
                                  std::span<const std::uint8_t> pps,
                                  std::span<const std::uint8_t> au, bool key) {
    // Passed on within the call: the spans only point at the caller's bytes, which a posted
    // function could outlive.
    video_->frame(sps, pps, au, key);
}

void RemoteNativeQt::uiVideoStop() {
    video_->stop();
}

}  // namespace ui
