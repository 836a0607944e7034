// The input back-end on X11: pointer, buttons, wheel, keys and text injected
// with XTest on a connection of its own.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "node/cmd/inputctl.h"

namespace host {

// Coordinates are those of the root window, as in X11Display. Held
// modifiers live in the X server's own keyboard state, so they apply to
// every later pointer and key event until released. Keysyms the keyboard
// map lacks (media keys on some maps, text in other scripts) are bound to
// spare keycodes. A binding stays until its keycode is needed for another
// keysym (the one used longest ago goes first) or the back-end closes, since
// an X client reads the keymap only when it handles the key event.
//
// The destructor releases the buttons and keys still held through it and
// empties the keycodes it bound.
class X11Input final : public node::Input {
  public:
    struct Options {
        std::string DisplayName;  // empty: $DISPLAY
        std::chrono::milliseconds ProbeEvery{2000};
        std::chrono::milliseconds ProbeWait{15};
        std::chrono::milliseconds MonitorsMaxAge{1000};
        // A spare keycode carries another keysym only this long after its
        // last key event, so that X clients have read that event first.
        std::chrono::milliseconds RebindAfter{100};
    };

    // Fails when the display cannot be opened, or offers XTEST without
    // XKEYBOARD. A display without XTEST opens all the same, so that the host
    // serves its screen, files, sound and clipboard: the pointer position is
    // read, nothing is posted, and Delivered answers false at once.
    static base::Result<std::unique_ptr<X11Input>> Open(Options opts);
    static base::Result<std::unique_ptr<X11Input>> Open() { return Open(Options{}); }

    ~X11Input() override;
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    void Combo(const std::vector<std::string>& names) override;
    node::Point CursorPos() override;
    bool Delivered() override;
    bool KeyDown(std::string_view name) override;
    bool KeyUp(std::string_view name) override;
    bool KeyTap(std::string_view name) override;
    void MoveBy(int dx, int dy) override;
    void MoveTo(int monitor, double fx, double fy) override;
    // X clients count double clicks themselves from the button events'
    // times and places.
    void Press(node::Button b) override;
    void Release(node::Button b) override;
    // Wheel buttons 4 (n > 0, up) and 5 (down), one click per line, at most
    // kMaxScrollLines clicks per call.
    void Scroll(int n) override;
    // One key per character, with Shift where the keyboard map puts the
    // character on its second level; modifiers held through this back-end
    // are let go while typing and pressed again afterwards.
    void Type(std::string_view text) override;

    // True once the X server of this input's connection has gone away; from
    // then on nothing is posted.
    bool Lost() const;
    // Whether KeyDown knows name, without a connection.
    static bool KnownKey(std::string_view name);

    static constexpr int kMaxScrollLines = 1000;

  private:
    struct Impl;
    explicit X11Input(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> x_;
};

}  // namespace host
