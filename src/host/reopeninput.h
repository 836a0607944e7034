// Input that outlives its X server.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/error.h"
#include "host/x11input.h"
#include "node/cmd/inputctl.h"

namespace host {

// Forwards every call to an X11Input. Once that input's server has gone
// away, calls do nothing, Delivered answers false and CursorPos 0,0, and a
// new X11Input is opened at most once per ReopenEvery, so input works again
// when the display comes back. Any thread may call any operation.
class ReopeningInput final : public node::Input {
  public:
    using Opener = std::function<base::Result<std::unique_ptr<X11Input>>()>;

    struct Options {
        Opener Open = [] { return X11Input::Open(); };
        std::chrono::milliseconds ReopenEvery{1000};
    };

    // Fails when the first input cannot be opened.
    static base::Result<std::unique_ptr<ReopeningInput>> Open(Options opts);

    void Combo(const std::vector<std::string>& names) override;
    node::Point CursorPos() override;
    bool Delivered() override;
    bool KeyDown(std::string_view name) override;
    bool KeyUp(std::string_view name) override;
    bool KeyTap(std::string_view name) override;
    void MoveBy(int dx, int dy) override;
    void MoveTo(int monitor, double fx, double fy) override;
    void Press(node::Button b) override;
    void Release(node::Button b) override;
    void Scroll(int n) override;
    void Type(std::string_view text) override;

  private:
    ReopeningInput(Options opts, std::unique_ptr<X11Input> first);
    // The input to use, null while the display is away. A call keeps its
    // input alive while it runs, even if another call replaces it.
    std::shared_ptr<X11Input> current();

    const Options opts_;
    std::mutex mu_;  // the fields below
    std::shared_ptr<X11Input> in_;
    std::optional<std::chrono::steady_clock::time_point> triedAt_;
};

}  // namespace host
