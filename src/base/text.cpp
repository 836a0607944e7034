/*
 * Decodes, encodes, trims, cuts and compares UTF-8 text without using the process locale. The
 * functions that walk a string step by the size DecodeRune returns, which is at least 1 before the
 * end, so they also get through invalid bytes. Case-insensitive comparison and lower-casing share
 * one mapping from capitals to small letters.
 */
#include "base/text.h"

namespace base {

// The lead byte gives the number of continuation bytes and the top bits, and each continuation
// byte adds six more: C3 A9 starts with r = 3 and ends as 0xE9, size 2.
Rune DecodeRune(std::string_view s, std::size_t pos) {
    if (pos >= s.size()) return {kRuneError, 0};
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return {b0, 1};
    std::size_t need;
    char32_t r;
    char32_t min;
    // C0 and C1 are left out because they could only begin overlong forms of ASCII.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, r = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, r = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, r = b0 & 0x07, min = 0x10000;
    } else {
        return {kRuneError, 1};
    }
    // pos + need is the index of the last byte of the sequence, so it must lie inside s.
    if (pos + need >= s.size()) {
        return {kRuneError, 1};
    }
    for (std::size_t i = 1; i <= need; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return {kRuneError, 1};
        r = (r << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, such as E0 80 80, which gives 0 where at least 0x800 is required, as
    // well as surrogates and values past the Unicode range.
    if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return {kRuneError, 1};
    return {r, need + 1};
}

void AppendRune(std::string& out, char32_t r) {
    // What UTF-8 cannot carry is written as U+FFFD, so the output stays valid.
    if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
    if (r < 0x80) {
        out.push_back(static_cast<char>(r));
    } else if (r < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (r >> 6)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else if (r < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (r >> 12)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (r >> 18)));
        out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
    }
}

std::size_t RuneCount(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i += DecodeRune(s, i).size)
        ++n;
    return n;
}

bool ValidUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        // The size tells an error from a properly encoded U+FFFD, which has the same value but
        // takes three bytes.
        if (r.value == kRuneError && r.size == 1) return false;
        i += r.size;
    }
    return true;
}

bool IsSpace(char32_t r) {
    switch (r) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return r >= 0x2000 && r <= 0x200A;
    }
}

std::string TrimSpace(std::string_view s) {
    std::size_t start = 0;
    while (start < s.size()) {
        const Rune r = DecodeRune(s, start);
        if (!IsSpace(r.value) || (r.value == kRuneError && r.size == 1)) break;
        start += r.size;
    }
    // Scans forward, since runes decode only from their first byte; end stays just past the last
    // rune that is not space. For " a b " start is 1 and end 4, giving "a b".
    std::size_t end = start;
    for (std::size_t i = start; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        i += r.size;
        if (!IsSpace(r.value) || (r.value == kRuneError && r.size == 1)) end = i;
    }
    return std::string(s.substr(start, end - start));
}

std::string_view CutUTF8(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return s;
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        // With maxBytes 4, a two-byte rune followed by a three-byte one is cut after 2, because
        // the second would end at 5.
        const std::size_t next = i + DecodeRune(s, i).size;
        if (next > maxBytes) break;
        end = i = next;
    }
    return s.substr(0, end);
}

std::string Abbrev(std::string_view s, std::size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    // The ellipsis comes on top of maxBytes, so the result can be longer than the limit.
    return std::string(CutUTF8(s, maxBytes)) + "…";
}

namespace {

// Lower-case mapping for Latin, Greek and Cyrillic capitals; independent of
// the process locale, unlike towlower.
char32_t FoldRune(char32_t r) {
    if (r >= 'A' && r <= 'Z') return r + 32;
    if (r >= 0xC0 && r <= 0xDE && r != 0xD7) return r + 32;
    if (r >= 0x100 && r <= 0x17F && r != 0x130 && r != 0x131 && r != 0x138 && r != 0x149 &&
        r != 0x17F) {
        // Capitals have the odd code in these two stretches and the even one elsewhere in the
        // block: 0x139 gives 0x13A, while 0x100 gives 0x101.
        const bool oddLower = (r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E);
        if (oddLower) return (r % 2 == 1) ? r + 1 : r;
        return (r % 2 == 0) ? r + 1 : r;
    }
    if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;
    // These Cyrillic capitals lie 80 below their small letters, not 32: 0x401 gives 0x451.
    if (r >= 0x400 && r <= 0x40F) return r + 80;
    if (r >= 0x410 && r <= 0x42F) return r + 32;
    return r;
}

}  // namespace

bool EqualFold(std::string_view a, std::string_view b) {
    // Each string has its own index, as equal values may differ in size: an invalid byte and an
    // encoded U+FFFD both decode to kRuneError.
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const Rune ra = DecodeRune(a, i);
        const Rune rb = DecodeRune(b, j);
        if (ra.value != rb.value && FoldRune(ra.value) != FoldRune(rb.value)) return false;
        i += ra.size;
        j += rb.size;
    }
    // Both must be used up, so a mere prefix does not match.
    return i == a.size() && j == b.size();
}

std::string ToLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Rune r = DecodeRune(s, i);
        if (r.value == kRuneError) {
            // Copies the source bytes, because AppendRune would turn a single invalid byte into
            // the three bytes of U+FFFD.
            out.append(s.substr(i, r.size));
        } else {
            AppendRune(out, FoldRune(r.value));
        }
        i += r.size;
    }
    return out;
}

}  // namespace base
