// Something a callback holds that acts when it goes: shared by the copies of
// the callback, it acts once the last copy is dropped, after a run or
// without one.
#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace testing_support {

class OnEnd {
  public:
    explicit OnEnd(std::function<void()> fn) : fn_(std::move(fn)) {}
    ~OnEnd() { fn_(); }
    OnEnd(const OnEnd&) = delete;
    OnEnd& operator=(const OnEnd&) = delete;

  private:
    std::function<void()> fn_;
};

// For a callback's capture: [end = testing_support::onEnd(...)] { ... }.
inline std::shared_ptr<OnEnd> onEnd(std::function<void()> fn) {
    return std::make_shared<OnEnd>(std::move(fn));
}

}  // namespace testing_support
