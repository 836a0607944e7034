/*
 * Typed text becomes a target in two stages. Text that reads as a positive number yields an entry
 * under that number, other text with a dot or colon yields an address, and the rest fails with a
 * message. The second stage passes failures through and merges LAN results into a good entry.
 */
#include "app/route.h"

#include <charconv>

#include "base/text.h"
#include "lang/lang.h"
#include "node/dial/route.h"

namespace app {

namespace {

std::optional<std::int64_t> parseNumber(std::string_view s) {
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty() || s.starts_with('+')) return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return n;
}

}  // namespace

Target parseTarget(std::string_view text, const node::Book& book) {
    const std::string t = base::TrimSpace(text);
    if (t.empty()) return {{}, lang::T("main.target.empty"), false};
    std::string digits;
    for (char c : t) {
        if (c != ' ') digits += c;
    }
    if (auto n = parseNumber(digits)) {
        if (*n <= 0) return {{}, lang::T("main.target.digits"), false};
        Target out{{}, "", true};
        if (auto p = book.ByNumber(*n)) {
            out.Entry.Peer = *p;
        } else {
            out.Entry.Peer.Number = *n;
            out.Entry.Peer.Name = node::FormatNumber(*n);
        }
        return out;
    }
    if (t.find_first_of(".:") != std::string::npos) {
        Target out{{}, "", true};
        out.Entry.Addr = t;
        out.Entry.Peer.Name = t;
        return out;
    }
    return {{}, lang::T("main.target.bad"), false};
}

Target resolveTarget(std::string_view text,
                     const std::optional<std::vector<proto::Discovered>>& found,
                     const node::Book& book, const Discoverer& discover) {
    Target t = parseTarget(text, book);
    if (!t.Ok) return t;
    std::optional<std::vector<proto::Discovered>> results = found;
    // A found that is engaged but empty counts as an answer and starts no discovery.
    if (!results && t.Entry.Peer.Number != 0 && t.Entry.Addr.empty()) {
        results = discover ? discover() : proto::DiscoverPeers(std::chrono::seconds(2));
    }
    t.Entry = node::WithLAN(results, std::move(t.Entry));
    return t;
}

}  // namespace app
