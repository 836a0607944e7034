/*
 * Collects timers under a lock; stopping swaps the list out first, so no Stop call runs with the
 * lock held.
 */
#include "app/remote/startedtimers.h"

#include <utility>

namespace app {

void startedTimers::add(base::Timer t) {
    std::lock_guard lock(mu_);
    timers_.push_back(std::move(t));
}

void startedTimers::stopAll() {
    std::vector<base::Timer> timers;
    {
        std::lock_guard lock(mu_);
        timers.swap(timers_);
    }
    for (const auto& t : timers)
        t.Stop();
}

}  // namespace app
