/*
 * Turns clipboard file lists into local paths and paths back into file URLs. Both list readers
 * share pathsOfLines, which cuts the text into lines and gives each candidate to pathOf; a line
 * that yields no path is dropped without failing the rest. FileUri goes the other way and escapes
 * '%', '?' and '#', so pathOf neither cuts nor misreads what it wrote.
 */
#include "clip/urilist.h"

#include <optional>

namespace clip {
namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::optional<std::string> percentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out.push_back(s[i]);
            continue;
        }
        // Both digits must be there: "%41" becomes 'A', while a trailing "%4" fails the whole
        // string.
        if (i + 2 >= s.size()) return std::nullopt;
        const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Only s is folded to lower case, so prefix must already be lower case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// The local path of one file URL; none for anything else.
std::optional<std::string> pathOf(std::string_view uri) {
    constexpr std::string_view kScheme = "file://";
    if (!startsWithNoCase(uri, kScheme)) return std::nullopt;
    uri.remove_prefix(kScheme.size());
    // The authority: empty or "localhost" is this computer.
    const std::size_t slash = uri.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = uri.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    std::string_view rest = uri.substr(slash);
    // A query or fragment is no part of a file's path.
    if (const std::size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos) {
        rest = rest.substr(0, cut);
    }
    // Decoding comes after the cut, so an escaped "%23" stays in the name as '#' instead of
    // starting a fragment. The NUL check has to follow it, since "%00" becomes a NUL only here.
    auto path = percentDecode(rest);
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return path;
}

std::vector<std::string> pathsOfLines(std::string_view list, bool skipFirst) {
    std::vector<std::string> out;
    bool first = true;
    while (!list.empty()) {
        const std::size_t nl = list.find('\n');
        // Without a newline nl is npos, so the line takes all that is left and the loop ends after
        // it.
        std::string_view line = list.substr(0, nl);
        list = nl == std::string_view::npos ? std::string_view() : list.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The first line is skipped whatever it holds, even when it is blank or a URL.
        if (first && skipFirst) {
            first = false;
            continue;
        }
        first = false;
        if (line.empty() || line.front() == '#') continue;
        if (auto p = pathOf(line)) out.push_back(std::move(*p));
    }
    return out;
}

}  // namespace

std::vector<std::string> PathsFromUriList(std::string_view list) {
    return pathsOfLines(list, false);
}

std::vector<std::string> PathsFromGnomeCopied(std::string_view list) {
    return pathsOfLines(list, true);
}

std::string FileUri(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char ch : path) {
        // char may be signed; unsigned keeps c >> 4 within 0 to 15 for bytes above 127, so byte
        // C3h becomes "%C3".
        const auto c = static_cast<unsigned char>(ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace clip
