// The application's watch on the signals that end it: the first SIGTERM or
// SIGINT becomes an orderly quit instead of an end on the spot.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>

namespace app {

// SIGTERM and SIGINT, the signals that end the application.
sigset_t QuitSignals();

// From now on a SIGTERM or SIGINT no longer ends the process at once: it is
// kept for the TermWatch to come, which quits in order then. Blocks both on
// the calling thread, so the threads it starts from here on keep them
// blocked and leave them to the watcher's. Until this call both end the
// process, as they should while a start holds nothing a viewer could leave
// pressed.
void HoldQuitSignals();

// Turns the first SIGTERM or SIGINT into quit() on its own thread; from then
// on both signals do nothing. One per process; the destructor ends the
// thread (the signals stay caught).
class TermWatch {
  public:
    explicit TermWatch(std::function<void()> quit);
    ~TermWatch();
    TermWatch(const TermWatch&) = delete;
    TermWatch& operator=(const TermWatch&) = delete;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
