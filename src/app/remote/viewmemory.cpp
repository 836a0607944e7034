/*
 * Keeps the view settings and window place of one computer and writes them to its address book
 * entry. restore loads the stored place, rememberPlace updates it in memory, and savePlace writes
 * it after a delay or when the session closes. mu_ guards the place and its timer, while saveMu_
 * puts the book writes in order. Every path that takes both takes saveMu_ first.
 */
#include "app/remote/viewmemory.h"

#include <utility>

namespace app {

viewMemory::viewMemory(std::shared_ptr<node::Book> book, std::string id, base::Timers& timers,
                       std::chrono::nanoseconds placeDelay, const base::Done& closing,
                       std::function<viewed()> current)
    : book_(std::move(book)),
      id_(std::move(id)),
      timers_(timers),
      placeDelay_(placeDelay),
      closing_(closing),
      current_(std::move(current)) {}

std::optional<node::Peer> viewMemory::restore() {
    auto p = book_->Get(id_);
    if (!p) return std::nullopt;
    std::lock_guard lock(mu_);
    if (p->Win) {
        win_ = *p->Win;
        haveWin_ = true;
    }
    return p;
}

std::optional<node::WinPlace> viewMemory::place() const {
    std::lock_guard lock(mu_);
    if (!haveWin_) return std::nullopt;
    return win_;
}

void viewMemory::saveView() {
    // The settings are read after saveMu_ is taken, so of two queued saves the later one cannot
    // write older values.
    std::lock_guard order(saveMu_);
    const viewed v = current_();
    book_->RememberView(id_, v.quality, v.zoom, v.muted);
}

void viewMemory::saveViewSoon() {
    savers_.Go([this] { saveView(); });
}

void viewMemory::rememberPlace(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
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
    // The first frame counts as a change even if it equals the initial win_, because had is still
    // false.
    if ((had && win_ == old) || closing_.Raised()) return;
    // A stream of frame changes makes one write, once the frame has rested.
    if (winTimer_.Reset(placeDelay_)) return;
    // Reached when Reset could not rearm a pending timer; started_ also gets the new one so that
    // stopTimers reaches it.
    winTimer_ = timers_.After(placeDelay_, [this] { savePlace(); });
    started_.add(winTimer_);
}

void viewMemory::savePlace() {
    std::lock_guard order(saveMu_);
    node::WinPlace win;
    bool have = false;
    {
        // mu_ is held only for the copy, so rememberPlace on the main thread does not wait for the
        // book write.
        std::lock_guard lock(mu_);
        win = win_;
        have = haveWin_;
    }
    if (have) book_->RememberWindow(id_, win);
}

void viewMemory::savePlaceSoon() {
    savers_.Go([this] { savePlace(); });
}

void viewMemory::close() {
    base::Timer timer;
    {
        std::lock_guard lock(mu_);
        timer = std::exchange(winTimer_, {});
    }
    timer.Stop();
    savePlaceSoon();
}

void viewMemory::wait() {
    savers_.Wait();
}

void viewMemory::stopTimers() {
    started_.stopAll();
}

}  // namespace app
