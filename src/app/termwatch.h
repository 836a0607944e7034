// The application's watch on the signals that end it: the first SIGTERM or
// SIGINT becomes an orderly quit instead of an end on the spot.
#pragma once

#include <functional>
#include <memory>

namespace app {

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
