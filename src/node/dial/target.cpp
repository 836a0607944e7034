/*
 * Turns typed text into a list entry, or into a message for the user when it is neither number nor
 * address. ParseTarget consults only the text and the book; ResolveTarget builds on it and may
 * block on a LAN search before WithLAN merges the results.
 */
#include "node/dial/target.h"

#include <charconv>

#include "base/text.h"
#include "node/book/peers.h"
#include "node/dial/route.h"

namespace node {

namespace {

// from_chars takes no plus sign, so one is dropped first. The whole text must be digits after an
// optional minus; overflow gives nullopt.
std::optional<std::int64_t> parseNumber(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.starts_with('+')) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

Target ParseTarget(std::string_view text, const Book& book, const Translator& translate) {
    const std::string t = base::TrimSpace(text);
    if (t.empty()) {
        return {
            {},
            Say(translate, "main.target.empty", "Введите номер компьютера или его сетевой адрес"),
            false};
    }
    std::string digits;
    for (char c : t) {
        if (c != ' ') digits += c;
    }
    if (auto n = parseNumber(digits)) {
        if (*n <= 0) {
            return {{},
                    Say(translate, "main.target.digits", "Номер компьютера — это девять цифр"),
                    false};
        }
        Target out{{}, "", true};
        if (auto p = book.ByNumber(*n)) {
            out.Entry.Peer = *p;
        } else {
            out.Entry.Peer.Number = *n;
            out.Entry.Peer.Name = FormatNumber(*n);
        }
        return out;
    }
    if (t.find_first_of(".:") != std::string::npos) {
        Target out{{}, "", true};
        out.Entry.Addr = t;
        out.Entry.Peer.Name = t;
        return out;
    }
    return {{},
            Say(translate, "main.target.bad", "Не похоже ни на номер (девять цифр), ни на адрес"),
            false};
}

Target ResolveTarget(std::string_view text,
                     const std::optional<std::vector<proto::Discovered>>& found, const Book& book,
                     const Discoverer& discover, const Translator& translate) {
    Target t = ParseTarget(text, book, translate);
    if (!t.Ok) return t;
    std::optional<std::vector<proto::Discovered>> results = found;
    // Results passed in, even an empty list, prevent a search.
    if (!results && t.Entry.Peer.Number != 0 && t.Entry.Addr.empty()) {
        results = discover ? discover() : proto::DiscoverPeers(std::chrono::seconds(2));
    }
    t.Entry = WithLAN(results, std::move(t.Entry));
    return t;
}

}  // namespace node
