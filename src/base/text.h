// Small UTF-8 helpers: the library works on UTF-8 byte strings throughout.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

inline constexpr char32_t kRuneError = 0xFFFD;

struct Rune {
    char32_t value;    // kRuneError for an invalid sequence
    std::size_t size;  // bytes consumed, at least 1 unless at the end
};

// Decodes the code point at pos; an invalid or truncated sequence gives
// kRuneError with size 1, as Go does.
Rune DecodeRune(std::string_view s, std::size_t pos = 0);

void AppendRune(std::string& out, char32_t r);

std::size_t RuneCount(std::string_view s);

bool ValidUTF8(std::string_view s);

// Unicode white space as Go's unicode.IsSpace.
bool IsSpace(char32_t r);

// Removes Unicode white space from both ends.
std::string TrimSpace(std::string_view s);

// The longest prefix of at most maxBytes that does not split a character.
std::string_view CutUTF8(std::string_view s, std::size_t maxBytes);

// s itself when it fits in maxBytes, else its CutUTF8 prefix followed by "…":
// for showing a text of unknown size, such as one a peer sent, in the log.
std::string Abbrev(std::string_view s, std::size_t maxBytes);

// Unicode simple case folding for the Latin, Greek and Cyrillic letters,
// enough for JSON key matching and file names.
bool EqualFold(std::string_view a, std::string_view b);

// The lower-case form of s for the same letters; every other byte is kept.
std::string ToLower(std::string_view s);

}  // namespace base
