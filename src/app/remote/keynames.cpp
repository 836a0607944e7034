#include "app/remote/keynames.h"

#include <array>
#include <utility>

namespace app {
namespace {

using Entry = std::pair<int, std::string_view>;

// Letters and digits, by the keycode of their key on a US keyboard.
constexpr std::array kLetters = {
    Entry{38, "a"}, Entry{56, "b"}, Entry{54, "c"}, Entry{40, "d"}, Entry{26, "e"}, Entry{41, "f"},
    Entry{42, "g"}, Entry{43, "h"}, Entry{31, "i"}, Entry{44, "j"}, Entry{45, "k"}, Entry{46, "l"},
    Entry{58, "m"}, Entry{57, "n"}, Entry{32, "o"}, Entry{33, "p"}, Entry{24, "q"}, Entry{27, "r"},
    Entry{39, "s"}, Entry{28, "t"}, Entry{30, "u"}, Entry{55, "v"}, Entry{25, "w"}, Entry{53, "x"},
    Entry{29, "y"}, Entry{52, "z"}, Entry{10, "1"}, Entry{11, "2"}, Entry{12, "3"}, Entry{13, "4"},
    Entry{14, "5"}, Entry{15, "6"}, Entry{16, "7"}, Entry{17, "8"}, Entry{18, "9"}, Entry{19, "0"},
};

// Keys of the main block and the navigation block that the other side knows
// by name. Keypad Enter (104) is not Return and stays unnamed, like every
// keypad key.
constexpr std::array kNamed = {
    Entry{36, "enter"}, Entry{23, "tab"},   Entry{65, "space"}, Entry{22, "backspace"},
    Entry{9, "esc"},    Entry{67, "f1"},    Entry{68, "f2"},    Entry{69, "f3"},
    Entry{70, "f4"},    Entry{71, "f5"},    Entry{72, "f6"},    Entry{73, "f7"},
    Entry{74, "f8"},    Entry{75, "f9"},    Entry{76, "f10"},   Entry{95, "f11"},
    Entry{96, "f12"},   Entry{110, "home"}, Entry{112, "pgup"}, Entry{119, "delete"},
    Entry{115, "end"},  Entry{117, "pgdn"}, Entry{113, "left"}, Entry{114, "right"},
    Entry{116, "down"}, Entry{111, "up"},
};

template <std::size_t N>
std::string_view find(const std::array<Entry, N>& table, int code) {
    for (const auto& [c, name] : table)
        if (c == code) return name;
    return {};
}

}  // namespace

std::string_view keyNameFor(int code) {
    if (auto n = find(kLetters, code); !n.empty()) return n;
    return find(kNamed, code);
}

std::string_view modifierName(int which) {
    constexpr std::array<std::string_view, 4> kNames = {"shift", "ctrl", "alt", "win"};
    if (which < 0 || which >= static_cast<int>(kNames.size())) return {};
    return kNames[static_cast<std::size_t>(which)];
}

}  // namespace app
