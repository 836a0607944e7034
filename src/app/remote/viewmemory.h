// A viewer session's memory in the address book: quality, zoom and sound
// per computer, written on every change, and the window place, written once
// the frame has rested. One lock orders all of a session's writes, so each
// write reads the values current when it runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/startedtimers.h"
#include "base/done.h"
#include "base/timers.h"
#include "node/book/peers.h"
#include "node/tasks.h"

namespace app {

class viewMemory {
  public:
    // What a view write stores.
    struct viewed {
        std::string quality;  // the preset's name
        double zoom = 0;
        bool muted = false;
    };

    // Remembers for the computer with this device ID in book; current gives
    // the view settings at each write. The place is written placeDelay after
    // the frame's last change, by timers. timers and closing (the session's
    // closing) must outlive this.
    viewMemory(std::shared_ptr<node::Book> book, std::string id, base::Timers& timers,
               std::chrono::nanoseconds placeDelay, const base::Done& closing,
               std::function<viewed()> current);
    viewMemory(const viewMemory&) = delete;
    viewMemory& operator=(const viewMemory&) = delete;

    // The computer's entry, if the book has one; its window place becomes
    // the one remembered.
    std::optional<node::Peer> restore();
    // The window place remembered, if any.
    std::optional<node::WinPlace> place() const;

    void saveView();
    // saveView on a saver thread.
    void saveViewSoon();
    // The window's frame (top-left origin, y down) changed; written once it
    // has rested. Main thread.
    void rememberPlace(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, bool full);
    void savePlace();
    void savePlaceSoon();
    // The session closes: the pending place write is made now, on a saver.
    void close();
    // Waits for the savers under way.
    void wait();
    // Stops every timer this started; none fires into it afterwards.
    void stopTimers();

  private:
    const std::shared_ptr<node::Book> book_;
    const std::string id_;
    base::Timers& timers_;
    const std::chrono::nanoseconds placeDelay_;
    const base::Done& closing_;
    const std::function<viewed()> current_;

    mutable std::mutex mu_;
    node::WinPlace win_{};
    bool haveWin_ = false;
    base::Timer winTimer_;  // the pending place save, if any
    startedTimers started_;

    std::mutex saveMu_;       // orders the writes
    node::TaskGroup savers_;  // last: its threads use everything above
};

}  // namespace app
