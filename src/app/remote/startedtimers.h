// The timers one part of a viewer session started, stopped together when it
// goes. Any thread.
#pragma once

#include <mutex>
#include <vector>

#include "base/timers.h"

namespace app {

class startedTimers {
  public:
    void add(base::Timer t);
    // Stops every timer added so far; none fires afterwards, though one
    // already firing is not waited for.
    void stopAll();

  private:
    std::mutex mu_;
    std::vector<base::Timer> timers_;
};

}  // namespace app
