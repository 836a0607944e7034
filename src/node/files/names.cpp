/*
 * Tests one name against a rule set and words the refusal. CheckName stops at the first broken
 * rule, so the order of its tests decides which reason is given; the tests for empty, dots and
 * valid UTF-8 come before the rule sets part and hold for both. The reason travels as a code in
 * Why with a detail in What, which Text turns into a sentence and Err into a tagged error.
 */
#include "node/files/names.h"

#include <array>

#include "base/text.h"

namespace node {
namespace {

// The size is fixed at 32 and must change with the list: a smaller list would leave empty entries
// at the end.
constexpr std::array<std::string_view, 32> kDevices = {
    "CON",  "PRN",  "AUX",  "NUL",  "CONIN$", "CONOUT$", "COM0", "COM1", "COM2", "COM3", "COM4",
    "COM5", "COM6", "COM7", "COM8", "COM9",   "COM¹",    "COM²", "COM³", "LPT0", "LPT1", "LPT2",
    "LPT3", "LPT4", "LPT5", "LPT6", "LPT7",   "LPT8",    "LPT9", "LPT¹", "LPT²", "LPT³",
};

// Windows refuses these anywhere in a name.
bool windowsBadChar(char32_t r) {
    switch (r) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// Counted in bytes by this computer's rules and in UTF-16 units by Windows'.
constexpr std::size_t kMaxNameUnits = 255;

}  // namespace

std::span<const std::string_view> WindowsDevicesForTests() {
    return kDevices;
}

bool IsWindowsDevice(std::string_view stem) {
    // Simple case folding matches the simple upper-case mapping for every
    // letter these names hold.
    for (std::string_view d : kDevices) {
        if (base::EqualFold(stem, d)) return true;
    }
    return false;
}

std::optional<NameError> CheckName(std::string_view name, int rules) {
    if (name.empty()) return NameError{"empty", ""};
    if (name == "." || name == "..") return NameError{"dots", ""};
    // Broken UTF-8 shares the code "control". The loops below then decode only valid text.
    if (!base::ValidUTF8(name)) return NameError{"control", ""};

    if (rules == kHereRules) {
        for (std::size_t i = 0; i < name.size();) {
            const base::Rune r = base::DecodeRune(name, i);
            if (r.value == 0) return NameError{"control", ""};
            // A colon is an ordinary character of a name here; the backslash
            // is refused as the separator of other systems.
            if (r.value == '/' || r.value == '\\') {
                return NameError{"char", std::string(name.substr(i, r.size))};
            }
            i += r.size;
        }
        // 128 Cyrillic letters of two bytes each make 256 bytes and are refused here, though they
        // count as only 128 units under the Windows rules.
        if (name.size() > kMaxNameUnits) return NameError{"long", ""};
        return std::nullopt;
    }

    std::size_t units = 0;  // UTF-16 code units
    for (std::size_t i = 0; i < name.size();) {
        const base::Rune r = base::DecodeRune(name, i);
        if (r.value < 0x20) return NameError{"control", ""};
        if (windowsBadChar(r.value)) return NameError{"char", std::string(name.substr(i, r.size))};
        // A character above U+FFFF takes a surrogate pair, so 128 emoji of one such character each
        // count as 256 and are too long.
        units += r.value > 0xFFFF ? 2 : 1;
        i += r.size;
    }
    if (name.back() == '.' || name.back() == ' ') return NameError{"end", ""};
    // The stem ends at the first dot, not the last, and loses its trailing spaces: "con.tar.gz" is
    // tested as "con" and "NUL .txt" as "NUL", and both are refused.
    std::string_view stem = name.substr(0, name.find('.'));
    while (!stem.empty() && stem.back() == ' ')
        stem.remove_suffix(1);
    if (IsWindowsDevice(stem)) return NameError{"device", std::string(stem)};
    if (units > kMaxNameUnits) return NameError{"long", ""};
    return std::nullopt;
}

std::string NameError::Text(const Translator& t) const {
    if (Why == "empty") return Say(t, "files.name.empty", "имя пустое");
    if (Why == "dots") return Say(t, "files.name.dots", "имя не может быть «.» или «..»");
    if (Why == "control") return Say(t, "files.name.control", "в имени нельзя управляющие знаки");
    if (Why == "char") return Say(t, "files.name.char", "в имени нельзя знак «%s»", What);
    if (Why == "end") {
        return Say(t, "files.name.end", "имя не может кончаться точкой или пробелом");
    }
    if (Why == "device") {
        return Say(t, "files.name.device", "«%s» — имя устройства Windows, так файл не назвать",
                   What);
    }
    if (Why == "long") return Say(t, "files.name.long", "имя слишком длинное");
    if (Why == "taken") return Say(t, "files.name.taken", "«%s» здесь уже есть", What);
    // A code without a text of its own is shown as it stands.
    return Why;
}

base::Error NameError::Err(const Translator& t) const {
    return base::Error(Text(t)).WithTag(kNameErrorTag);
}

}  // namespace node
