// Back-ends for running viewer commands in a fuzz target: each records what
// it was asked and checks what the command service guarantees, aborting on a
// breach. Only the session's reader thread and its short helpers call them.
#pragma once

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "node/clip/board.h"
#include "node/cmd/inputctl.h"
#include "node/cmd/powerctl.h"
#include "node/cmd/volumectl.h"
#include "node/displayctl.h"

namespace fuzz {

// Two monitors that leave part of the screen uncovered, as a host may have.
inline std::vector<node::Monitor> TwoMonitors() {
    return {{.Bounds = {0, 0, 1000, 700}, .Name = "A", .Primary = true},
            {.Bounds = {1000, 0, 1920, 1080}, .Name = "B"}};
}
inline constexpr node::Rect kScreen{0, 0, 1920, 1080};

// Keeps a pointer with the input back-end's own geometry, and what is down:
// like the X server, a button or key is down or up, however often pressed.
// Aborts when the pointer leaves the screen.
class Input final : public node::Input {
  public:
    node::Point pos{500, 350};
    std::set<node::Button> buttons;
    std::set<std::string> keys;

    // Whether anything is still down.
    bool AnyDown() const { return !buttons.empty() || !keys.empty(); }

    void Combo(const std::vector<std::string>& names) override {
        for (const auto& n : names)
            KeyDown(n);
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            KeyUp(*it);
    }
    node::Point CursorPos() override { return pos; }
    bool Delivered() override { return true; }
    bool KeyDown(std::string_view name) override {
        if (!known(name)) return false;
        keys.insert(std::string(name));
        return true;
    }
    bool KeyUp(std::string_view name) override {
        if (!known(name)) return false;
        keys.erase(std::string(name));
        return true;
    }
    bool KeyTap(std::string_view name) override { return KeyDown(name) && KeyUp(name); }
    void MoveBy(int dx, int dy) override {
        place(node::MoveTarget(TwoMonitors(), kScreen, pos, dx, dy));
    }
    void MoveTo(int monitor, double fx, double fy) override {
        if (auto r = node::MonitorRect(TwoMonitors(), monitor)) place(node::PointIn(*r, fx, fy));
    }
    void Press(node::Button b) override { buttons.insert(b); }
    void Release(node::Button b) override { buttons.erase(b); }
    void Scroll(int) override {}
    void Type(std::string_view) override {}

  private:
    static bool known(std::string_view name) {
        return name == "shift" || name == "alt" || name == "tab" || name == "a" || name == "mute";
    }
    void place(node::Point p) {
        if (p.X < kScreen.Left || p.X >= kScreen.Right || p.Y < kScreen.Top ||
            p.Y >= kScreen.Bottom) {
            std::abort();
        }
        pos = p;
    }
};

class Display final : public node::Display {
  public:
    node::CursorShot Cursor() override { return {node::kCursorArrow, {640, 400}}; }
    void KeepAwake(bool) override {}
    bool Locked() override { return false; }
    std::vector<node::Monitor> Monitors() override { return TwoMonitors(); }
    void Wake() override {}
};

// A clipboard that takes text up to the service's own limit.
class Board final : public node::Board {
  public:
    std::vector<std::string> Files() override { return {}; }
    bool HasImage() override { return false; }
    std::vector<std::uint8_t> Image() override { return {}; }
    bool IsOurPromise() override { return false; }
    // Keeps the last promise, as a clipboard would.
    bool PromiseFiles(const std::vector<node::Promised>& files, node::FileFetch fetch) override {
        std::lock_guard lock(mu_);
        promised = files;
        fetch_ = std::move(fetch);
        return true;
    }
    std::pair<std::vector<node::Promised>, node::FileFetch> Promise() {
        std::lock_guard lock(mu_);
        return {promised, fetch_};
    }
    bool PromiseImage(std::int64_t, node::ImageFetch) override { return false; }
    std::uint64_t Seq() override {
        std::lock_guard lock(mu_);
        return seq_ + 1;
    }
    bool SetImage(const std::vector<std::uint8_t>&) override { return false; }
    bool SetText(std::string_view text) override {
        if (text.empty() || text.size() > (1u << 20)) std::abort();
        std::lock_guard lock(mu_);
        text_ = std::string(text);
        ++seq_;
        return true;
    }
    std::optional<std::string> Text() override {
        std::lock_guard lock(mu_);
        return text_;
    }

  private:
    std::mutex mu_;
    std::optional<std::string> text_;
    std::uint64_t seq_ = 0;
    std::vector<node::Promised> promised;
    node::FileFetch fetch_;
};

class Mixer final : public node::Mixer {
  public:
    node::Volume Level() override { return {level_.load(), false, true}; }
    node::Volume SetLevel(int level) override {
        if (level < 0 || level > 100) std::abort();
        level_ = level;
        return Level();
    }
    node::Volume SetMuted(int) override { return Level(); }

  private:
    std::atomic<int> level_{35};
};

// Lock succeeds; everything else fails, so nothing is announced for good.
class Power final : public node::Power, public node::Restarter {
  public:
    base::Status Lock() override { return {}; }
    base::Status Shutdown() override { return base::Fail(base::Error("no")); }
    base::Status Sleep() override { return base::Fail(base::Error("no")); }
    base::Status Restart() override { return base::Fail(base::Error("no")); }
};

}  // namespace fuzz
