// Synthetic input: what the command service asks of the input back-end to
// replay a viewer's pointer, wheel, key and text commands on this host
// (host/x11input.h implements it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "node/geometry.h"

namespace node {

enum class Button { Left, Right, Middle };

// "left", "right" or "middle".
inline std::string_view ButtonName(Button b) {
    switch (b) {
        case Button::Right:
            return "right";
        case Button::Middle:
            return "middle";
        case Button::Left:
            break;
    }
    return "left";
}

// The input back-end. Every posting call is serialised inside, so any thread
// may call; events of several callers interleave event by event.
//
// Key names are exact and lower case: "enter", "backspace", "esc", "tab",
// "space", "delete", "insert", "home", "end", "pgup", "pgdn", "left", "up",
// "right", "down", "capslock", "f1".."f12", "a".."z", "0".."9", the modifiers
// "ctrl", "shift", "alt", "win", "lwin", "rwin" (held modifiers apply to later
// pointer and key events until released), and the media keys "playpause",
// "next", "prev", "mute", "volup", "voldown".
class Input {
  public:
    virtual ~Input() = default;

    // Presses the named keys in order, then releases the pressed ones in
    // reverse order; unknown names are skipped.
    virtual void Combo(const std::vector<std::string>& names) = 0;
    // The pointer position, rounded to whole points (halves away from zero).
    virtual Point CursorPos() = 0;
    // Whether synthetic input reaches the user's session. Called for every
    // line the command service writes; may take some tens of milliseconds
    // when it has to probe.
    virtual bool Delivered() = 0;
    // False for an unknown name (nothing posted).
    virtual bool KeyDown(std::string_view name) = 0;
    virtual bool KeyUp(std::string_view name) = 0;
    // Down then up; false for an unknown name (nothing posted).
    virtual bool KeyTap(std::string_view name) = 0;
    // A relative move; a move that would leave every monitor stops inside
    // the monitor the pointer was on.
    virtual void MoveBy(int dx, int dy) = 0;
    // An absolute move to fractions fx, fy of monitor index (-1: the
    // bounding box of all monitors); nothing for an unknown index.
    virtual void MoveTo(int monitor, double fx, double fy) = 0;
    // Quick presses at one spot count as double and triple clicks.
    virtual void Press(Button b) = 0;
    virtual void Release(Button b) = 0;
    // n lines on the vertical wheel (the sign as the viewer sent it);
    // nothing for 0.
    virtual void Scroll(int n) = 0;
    // Types the text whatever modifiers are held; nothing for empty text.
    virtual void Type(std::string_view text) = 0;
};

}  // namespace node
