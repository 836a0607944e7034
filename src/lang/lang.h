// The interface languages the program knows, which one is current, and the
// lookup of every text the user sees.
//
// One registry per process. Any thread may call any function: one
// reader-writer lock guards the tables, titles, menu order and the current
// language. Nothing is ever unregistered, and no function fails: a missing
// text falls back to English, then to the key itself.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/format.h"

namespace lang {

// A language code such as "en" or "ru"; empty stands for "follow the system".
using Lang = std::string;

struct TableHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// One language's catalogue: key to text.
using Table = std::unordered_map<std::string, std::string, TableHash, std::equal_to<>>;

// One entry of the language menu.
struct Choice {
    lang::Lang Lang;
    std::string Title;

    bool operator==(const Choice&) const = default;
};

// Registers (or re-registers, keeping its menu place) a language. The table
// is held by reference, not copied: it must outlive every lookup.
void Register(const Lang& code, std::string title, const Table& table);

// Makes current: wanted when it has a table, else the system's language
// (System) when it has one, else "en".
void Set(const Lang& wanted);

// The current language; "en" until the first Set.
Lang Current();

// The text of key in code's table, else in the English one, else the key.
// A key present with an empty text gives the empty text.
std::string Phrase(const Lang& code, std::string_view key);

// Phrase of the current language. With arguments the text is a printf-style
// format (%s %d %v %.1f %%); without, it is returned as it is.
template <typename... A>
std::string T(std::string_view key, const A&... args) {
    std::string text = Phrase(Current(), key);
    if constexpr (sizeof...(A) == 0) {
        return text;
    } else {
        return base::Format(text, args...);
    }
}

// The language menu: first the system entry (empty code, titled
// "<settings.lang.system> (<title of the language the system stands for>)"),
// then every registered language in the order of first registration.
std::vector<Choice> Choices();

// The position in Choices of code; 0 (the system entry) when it has none.
int Index(const Lang& code);

// The code at a position of Choices; the system entry's empty code when the
// position is out of range.
Lang ByIndexForTests(int position);

// A locale name reduced to a bare lower-case language code: "ru_RU.UTF-8"
// gives "ru", "zh-Hans-CN" "zh", blank text or ".x" the empty code.
Lang Normalize(std::string_view locale);

// The user's language from the environment: the first non-empty of
// LANGUAGE (its first entry), LC_ALL, LC_MESSAGES and LANG, normalised;
// empty when none is set or it is the "C" or "POSIX" locale.
Lang System();

}  // namespace lang
