// What callbacks on any thread did, in the order they did it.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

class Ran {
  public:
    // A callback that notes name when it runs.
    std::function<void()> Note(std::string name) {
        return [this, name = std::move(name)] {
            std::lock_guard lock(mu_);
            names_.push_back(name);
        };
    }
    // What was noted since the last Take.
    std::vector<std::string> Take() {
        std::lock_guard lock(mu_);
        return std::exchange(names_, {});
    }

  private:
    std::mutex mu_;
    std::vector<std::string> names_;
};

}  // namespace testing_support
