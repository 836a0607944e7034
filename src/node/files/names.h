// Name rules: whether one path component may become the name of a new file
// or folder on the computer that will hold it. Two rule sets: this
// computer's, and Windows' for another computer whose paths are not slash
// paths. Any thread may call these.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "node/say.h"

namespace node {

// Rule sets: this computer's, and (any other value) Windows'.
inline constexpr int kHereRules = 1;
inline constexpr int kWindowsRules = 0;

// The rule set of this computer.
inline int HereRules() {
    return kHereRules;
}

// The first rule a name breaks.
struct NameError {
    // "empty", "dots", "control", "char", "end", "device", "long", or
    // "taken" (made by the file actions, never here).
    std::string Why;
    // The offending character ("char"), the device name ("device"), the
    // existing entry ("taken"); empty otherwise.
    std::string What;

    // The text for people, in the catalogue's language.
    std::string Text(const Translator& translate = {}) const;
    // As an error value: that text, marked so that ErrCode finds it in a
    // chain ("badname").
    base::Error Err(const Translator& translate = {}) const;

    friend bool operator==(const NameError&, const NameError&) = default;
};

// Marks an error made by NameError::Err.
inline constexpr base::ErrorTag kNameErrorTag{"nameerror"};

// The 32 names Windows keeps for devices, upper case; "COM¹" and its kin end
// in superscript digits.
bool IsWindowsDevice(std::string_view upperStem);
// The set itself, in its own order.
std::span<const std::string_view> WindowsDevicesForTests();

// Checks name under rules; nothing when it is acceptable. This computer's
// rules refuse NUL, "/", "\" and more than 255 bytes; Windows' add control
// characters, < > : " | ? *, a trailing dot or space, device names, and count
// the length in UTF-16 units.
std::optional<NameError> CheckName(std::string_view name, int rules);

}  // namespace node
