#include "support/whenasleep.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

namespace testing_support {

pid_t ThisThreadID() {
    return ::gettid();
}

bool Asleep(pid_t id) {
    std::ifstream in("/proc/self/task/" + std::to_string(id) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "id (name) S ...": the name may hold anything, the state follows the
    // last parenthesis.
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

WhenAsleep::WhenAsleep(std::function<void()> go)
    : watched_(ThisThreadID()), watcher_([this, go = std::move(go)] {
          // A sleep while the thread was being started does not count.
          while (!armed_.load() || !Asleep(watched_)) {
              std::this_thread::sleep_for(std::chrono::microseconds(200));
          }
          go();
      }) {
    armed_ = true;
}

WhenAsleep::~WhenAsleep() {
    watcher_.join();
}

}  // namespace testing_support
