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

#include "clip/board.h"
#include "host/display.h"
#include "host/input.h"
#include "host/power.h"
#include "sound/mixer.h"

namespace fuzz {

// Two monitors that leave part of the screen uncovered, as a host may have.
inline std::vector<host::Monitor> TwoMonitors() {
    return {{.Bounds = {{0, 0}, {1000, 700}}, .Name = "A", .Primary = true},
            {.Bounds = {{1000, 0}, {1920, 1080}}, .Name = "B"}};
}
inline constexpr host::Rect kScreen{{0, 0}, {1920, 1080}};

// Keeps a pointer with the input back-end's own geometry, and what is down:
// like the X server, a button or key is down or up, however often pressed.
// Aborts when the pointer leaves the screen.
class Input final : public host::Input {
  public:
    host::Point pos{500, 350};
    std::set<host::Button> buttons;
    std::set<std::string> keys;

    // Whether anything is still down.
    bool AnyDown() const { return !buttons.empty() || !keys.empty(); }

    void Combo(const std::vector<std::string>& names) override {
        for (const auto& n : names)
            KeyDown(n);
        for (auto it = names.rbegin(); it != names.rend(); ++it)
            KeyUp(*it);
    }
    host::Point CursorPos() override { return pos; }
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
        place(host::MoveTarget(TwoMonitors(), kScreen, pos, dx, dy));
    }
    void MoveTo(int monitor, double fx, double fy) override {
        if (auto r = host::MonitorRect(TwoMonitors(), monitor)) place(host::PointIn(*r, fx, fy));
    }
    void Press(host::Button b) override { buttons.insert(b); }
    void Release(host::Button b) override { buttons.erase(b); }
    void Scroll(int) override {}
    void Type(std::string_view) override {}

  private:
    static bool known(std::string_view name) {
        return name == "shift" || name == "alt" || name == "tab" || name == "a" || name == "mute";
    }
    void place(host::Point p) {
        if (p.X < kScreen.Min.X || p.X >= kScreen.Max.X || p.Y < kScreen.Min.Y ||
            p.Y >= kScreen.Max.Y) {
            std::abort();
        }
        pos = p;
    }
};

class Display final : public host::Display {
  public:
    host::CursorShot Cursor() override { return {host::kCursorArrow, {640, 400}}; }
    void KeepAwake(bool) override {}
    bool Locked() override { return false; }
    std::vector<host::Monitor> Monitors() override { return TwoMonitors(); }
    void Wake() override {}
};

// A clipboard that takes text up to the service's own limit.
class Board final : public clip::Board {
  public:
    std::vector<std::string> Files() override { return {}; }
    bool HasImage() override { return false; }
    std::vector<std::uint8_t> Image() override { return {}; }
    bool IsOurPromise() override { return false; }
    std::string Owner() override { return {}; }
    bool PromiseFiles(const std::vector<clip::Promised>&, clip::FileFetch) override {
        return false;
    }
    bool PromiseImage(std::int64_t, clip::ImageFetch) override { return false; }
    std::uint64_t Seq() override {
        std::lock_guard lock(mu_);
        return seq_ + 1;
    }
    bool SetContents(std::string_view, bool, const std::vector<std::uint8_t>&) override {
        return false;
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
};

class Mixer final : public sound::Mixer {
  public:
    sound::Volume Level() override { return {level_.load(), false, true}; }
    sound::Volume SetLevel(int level) override {
        if (level < 0 || level > 100) std::abort();
        level_ = level;
        return Level();
    }
    sound::Volume SetMuted(int) override { return Level(); }

  private:
    std::atomic<int> level_{35};
};

// Lock succeeds; everything else fails, so nothing is announced for good.
class Power final : public host::Power, public host::Restarter {
  public:
    base::Status Lock() override { return {}; }
    base::Status Shutdown() override { return base::Fail(base::Error("no")); }
    base::Status Sleep() override { return base::Fail(base::Error("no")); }
    base::Status Restart() override { return base::Fail(base::Error("no")); }
};

}  // namespace fuzz
