// Runs a clean-up step when a scope ends, however it ends: by return, by
// exception or by falling off the end. Guards in one scope run in reverse
// order of declaration, as every destructor does.
#pragma once

#include <utility>

namespace base {

template <typename F>
class ScopeExit {
  public:
    explicit ScopeExit(F f) : f_(std::move(f)) {}
    ~ScopeExit() { f_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

  private:
    F f_;
};

}  // namespace base
