// The viewer session's memory in the address book: quality, zoom and sound
// per computer, written on every change, and the window place, written once
// the frame has rested. One lock orders all of a session's writes, so each
// write reads the values current when it runs.
#include "app/conn.h"
#include "app/remote/remote.h"
#include "app/remote/remotetimers.h"

namespace app {

void remote::restoreFrom(const node::Peer& p) {
    std::lock_guard lock(mu_);
    for (std::size_t i = 0; i < qualityPresets.size(); ++i) {
        if (qualityPresets[i].Name == p.Quality) quality_ = static_cast<std::int64_t>(i);
    }
    vp_.Zoom = p.Zoom;
    muted_ = p.Muted;
    if (p.Win) {
        win_ = *p.Win;
        haveWin_ = true;
    }
}

void remote::saveView() {
    std::lock_guard order(saveMu_);
    std::string id, quality;
    double zoom = 0;
    bool muted = false;
    {
        std::lock_guard lock(mu_);
        if (conn_) id = conn_->ID();
        quality = qualityPresets[static_cast<std::size_t>(quality_)].Name;
        zoom = vp_.Zoom;
        muted = muted_;
    }
    book_->RememberView(id, quality, zoom, muted);
}

void remote::rememberViewSoon() {
    savers_.Go([this] { saveView(); });
}

void remote::rememberPlace(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                           bool full) {
    std::lock_guard lock(mu_);
    const node::WinPlace old = win_;
    const bool had = haveWin_;
    if (full) {
        // Full screen keeps the last windowed frame to return to.
        win_.Full = true;
    } else {
        win_ = {x, y, w, h, false};
    }
    haveWin_ = true;
    if ((had && win_ == old) || closing_) return;
    // A stream of frame changes makes one write, once the frame has rested.
    if (winTimer_ && timers_->Reset(winTimer_, opt_.Times.PlaceSaveDelay)) return;
    winTimer_ = timers_->After(opt_.Times.PlaceSaveDelay, [this] { savePlace(); });
    timerIds_.push_back(winTimer_);
}

void remote::savePlace() {
    std::lock_guard order(saveMu_);
    std::string id;
    node::WinPlace win;
    bool have = false;
    {
        std::lock_guard lock(mu_);
        if (conn_) id = conn_->ID();
        win = win_;
        have = haveWin_;
    }
    if (have) book_->RememberWindow(id, win);
}

void remote::savePlaceSoon() {
    savers_.Go([this] { savePlace(); });
}

}  // namespace app
