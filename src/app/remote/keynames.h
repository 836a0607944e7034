// The names of keys sent to the other computer by key code, and of the four
// modifiers. Codes are X11 keycodes of the physical key (the evdev layout
// plus 8, as the X server numbers them), so a key keeps its name whatever
// keyboard layout the viewer uses.
#pragma once

#include <string_view>

namespace app {

// The letter or digit name of code, else the name of a named key, else "":
// a key without a name is never sent by code (punctuation, keypad keys, F13
// and above, Insert, the modifiers themselves).
std::string_view keyNameFor(int code);

// Modifiers by number: 0 "shift", 1 "ctrl", 2 "alt", 3 "win"; any other
// number gives "".
std::string_view modifierName(int which);

}  // namespace app
