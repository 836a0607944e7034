/*
 * Turns list entries into the texts of the computers window and parses hardware addresses. The
 * main path is flattenSections: it looks the catalogue words up once, then has each entry that is
 * no repeat written into a row, with its reach taken from reachOf and its detail line joined from
 * the parts the entry has. An age goes from the book's stamp through wallTime to agoWith, which
 * leaves old ones to formatDate. Nothing is kept between calls, so a change of language shows in
 * the next list built.
 */
#include "app/mainwindow/rowtexts.h"

#include <time.h>

#include <array>
#include <memory_resource>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lang/lang.h"

namespace app {
namespace {

// Seconds from January 1 of year 1 to the Unix epoch, the book's zero.
constexpr std::int64_t kStampToUnix = 62135596800;

// Indexed by tm_mon, which counts from 0 for January. The names stay English whichever language
// supplied the layout.
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The caller makes sure that at + 1 lies inside s. The first digit is the high half: "3f" gives 3
// << 4 | 15 = 63.
std::optional<std::uint8_t> hexByte(std::string_view s, std::size_t at) {
    const int hi = hexDigit(s[at]), lo = hexDigit(s[at + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    return static_cast<std::uint8_t>(hi << 4 | lo);
}

bool octetCount(std::size_t n) {
    return n == 6 || n == 8 || n == 20;
}

std::string twoDigits(int n) {
    std::string s = std::to_string(n);
    if (s.size() < 2) s.insert(s.begin(), '0');
    return s;
}

// The catalogue texts a row is made of, looked up once for a whole list
// rather than a few times for each of its rows.
struct rowWords {
    std::string now = lang::T("main.ago.now");
    std::string min = lang::T("main.ago.min");
    std::string hour = lang::T("main.ago.hour");
    std::string yesterday = lang::T("main.ago.yesterday");
    std::string day = lang::T("main.ago.day");
    std::string date = lang::T("main.ago.date");
    std::string password = lang::T("main.detail.password");
    // In the order of the reach values, because reachWord uses the value as the index.
    std::array<std::string, 4> reach = {lang::T("main.reach.checking"),
                                        lang::T("main.reach.nearby"), lang::T("main.reach.online"),
                                        lang::T("main.reach.offline")};
};

const std::string& reachWord(const rowWords& w, reach r) {
    const auto i = static_cast<std::size_t>(r);
    return w.reach[i < w.reach.size() ? i : static_cast<std::size_t>(reach::offline)];
}

// Goes by elapsed time, not calendar days: "yesterday" is an age from 24 up to 48 hours, whatever
// midnights lie between. Each test relies on the ones before it having failed. A t later than now
// gives a negative age and so also reads as "now".
std::string agoWith(const rowWords& w, WallTime t, WallTime now) {
    using namespace std::chrono;
    const auto d = duration_cast<seconds>(now - t);
    if (d < 60s) return w.now;
    if (d < 1h) return base::Format(w.min, duration_cast<minutes>(d).count());
    if (d < 24h) return base::Format(w.hour, duration_cast<hours>(d).count());
    if (d < 48h) return w.yesterday;
    // Whole days, rounded down: 75 hours give 75 / 24 = 3.
    if (d < 720h) return base::Format(w.day, duration_cast<hours>(d).count() / 24);
    return formatDate(w.date, t);
}

// Appends the detail line to out.
void detailInto(const rowWords& w, std::string& out, const node::ListEntry& e, WallTime now) {
    // The separator depends on what this call has added, not on out being empty, so text already
    // in out gets no dot after it.
    const std::size_t start = out.size();
    const auto add = [&out, start](std::string_view part) {
        if (out.size() > start) out += " \u00b7 ";
        out += part;
    };
    // The number stands in for the ID; with neither, the line starts at the next part present.
    if (e.Peer.Number != 0) {
        add(node::FormatNumber(e.Peer.Number));
    } else if (!e.Peer.ID.empty()) {
        add(e.Peer.ID);
    }
    if (e.OnLAN && !e.Addr.empty()) add(e.Addr);
    if (!e.Peer.LastUsed.IsZero()) add(agoWith(w, wallTime(e.Peer.LastUsed), now));
    if (e.Auth) add(w.password);
}

// Writes over every field of row, keeping the room its texts already have.
void fillRow(const rowWords& w, peerRow& row, const node::ListEntry& e, WallTime now) {
    row.Entry = e;
    // assign and += reuse the string's storage, where building a new string would give it up.
    row.Title.assign(e.Peer.Fav ? "\u2605 " : "");
    row.Title += e.Peer.Title();
    row.Reach = reachOf(e);
    row.Detail.clear();
    detailInto(w, row.Detail, e, now);
    row.State = reachWord(w, row.Reach);
}

}  // namespace

reach reachOf(const node::ListEntry& e) {
    if (e.OnLAN) return reach::nearby;
    if (e.OnRelay) return reach::online;
    if (e.Checked) return reach::offline;
    return reach::checking;
}

WallTime wallTime(const node::Stamp& s) {
    // Shifts the count from year 1 to 1970: a sec of 62135596800 becomes the Unix epoch itself.
    // The nanoseconds are cut to whatever the system clock can hold.
    return WallTime(std::chrono::seconds(s.sec - kStampToUnix)) +
           std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(s.nsec));
}

std::string formatDate(std::string_view layout, WallTime t) {
    // floor rounds towards the past, so half a second before the epoch is second -1, not 0.
    const time_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    tm local{};
    ::localtime_r(&secs, &local);
    std::string out;
    // Walks the layout once, each match skipping its own length, so inserted text is not scanned
    // again. For 5 March 2024, "2 Jan 2006" gives "5 Mar 2024" and "02.01.2006" gives
    // "05.03.2024".
    for (std::size_t i = 0; i < layout.size();) {
        const std::string_view rest = layout.substr(i);
        if (rest.starts_with("Jan")) {
            out += kMonths[static_cast<std::size_t>(local.tm_mon)];
            i += 3;
        } else if (rest.starts_with("2006")) {
            out += std::to_string(local.tm_year + 1900);
            i += 4;
        } else if (rest.starts_with("01")) {
            out += twoDigits(local.tm_mon + 1);
            i += 2;
        } else if (rest.starts_with("02")) {
            out += twoDigits(local.tm_mday);
            i += 2;
        } else if (rest.starts_with("2")) {
            // Must be tried after "2006": the other way round, a year would come out as the day
            // followed by "006".
            out += std::to_string(local.tm_mday);
            i += 1;
        } else {
            out += layout[i];
            i += 1;
        }
    }
    return out;
}

std::string agoTextForTests(WallTime t, WallTime now) {
    return agoWith(rowWords{}, t, now);
}

peerRow peerRowForTests(const node::ListEntry& e, WallTime now) {
    peerRow row;
    fillRow(rowWords{}, row, e, now);
    return row;
}

void flattenSections(std::vector<peerRow>& rows, const std::vector<node::ListEntry>& favourites,
                     const std::vector<node::ListEntry>& others, WallTime now) {
    const rowWords words;
    const std::size_t most = favourites.size() + others.size();
    rows.reserve(most);
    // Views into the sections' IDs, which outlive the set; its nodes come
    // from one arena instead of an allocation each.
    std::pmr::monotonic_buffer_resource arena(most * 48 + 1024);
    // Declared after the arena so that it is destroyed first, while the memory of its nodes still
    // exists.
    std::pmr::unordered_set<std::string_view> seen(&arena);
    seen.reserve(most);
    std::size_t n = 0;
    for (const auto* section : {&favourites, &others}) {
        for (const auto& e : *section) {
            // An empty ID skips the set altogether. For the others, insert reports false on a
            // repeat, so the first entry wins, within a section as well as across the two.
            if (!e.Peer.ID.empty() && !seen.insert(e.Peer.ID).second) continue;
            // n counts the rows written so far: an old row is overwritten while there is one, and
            // only then is a new one appended.
            fillRow(words, n < rows.size() ? rows[n] : rows.emplace_back(), e, now);
            ++n;
        }
    }
    // Drops what is left of a longer earlier list: with 5 old rows and 3 written, the last 2 go.
    rows.resize(n);
}

std::string statusLine(const std::vector<peerRow>& rows) {
    if (rows.empty()) return lang::T("main.status.empty");
    std::size_t nearby = 0;
    for (const auto& r : rows) {
        if (r.Reach == reach::nearby) ++nearby;
    }
    return lang::T("main.status.count", rows.size(), nearby);
}

std::string mineLine(std::int64_t number, const std::string& id) {
    if (number != 0) return lang::T("main.mine.number", node::FormatNumber(number));
    if (!id.empty()) return lang::T("main.mine.id", id);
    return lang::T("main.mine.none");
}

std::optional<std::string> mineCopy(std::int64_t number, const std::string& id) {
    if (number != 0) return std::to_string(number);
    if (!id.empty()) return id;
    return std::nullopt;
}

std::vector<menuItem> peerMenu(bool known, const peerRow& row) {
    std::vector<menuItem> items{{menuAction::control, lang::T("menu.control")},
                                {menuAction::files, lang::T("menu.files")}};
    const node::ListEntry& e = row.Entry;
    // The entries below act on a particular computer, so a row without an ID gets just the two
    // connecting ones.
    if (e.Peer.ID.empty()) return items;
    // A default menuItem is a separator.
    items.push_back({});
    items.push_back({menuAction::rename, lang::T("menu.rename")});
    items.push_back({menuAction::favourite, lang::T(e.Peer.Fav ? "menu.unfav" : "menu.fav")});
    // Waking is offered only for a computer not seen on the LAN whose hardware address is
    // recorded.
    if (!e.OnLAN && !e.Peer.MAC.empty()) {
        items.push_back({});
        items.push_back({menuAction::wake, lang::T("menu.wake")});
    }
    if (known) {
        items.push_back({});
        items.push_back({menuAction::forget, lang::T("menu.forget")});
    }
    return items;
}

std::optional<base::Bytes> parseMAC(std::string_view s) {
    // The shortest accepted form is three dotted groups, 14 characters; the check also keeps s[2]
    // and s[4] in range.
    if (s.size() < 14) return std::nullopt;
    base::Bytes out;
    if (s[2] == ':' || s[2] == '-') {
        // Each octet takes three characters except the last, which has no separator, hence the +
        // 1: 17 characters give 18 / 3 = 6 octets.
        if ((s.size() + 1) % 3 != 0) return std::nullopt;
        const std::size_t n = (s.size() + 1) / 3;
        if (!octetCount(n)) return std::nullopt;
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t at = i * 3;
            // The first separator sets the rule for the rest, so a mix of ":" and "-" is refused.
            // The last octet is left out because at + 2 would be past the end.
            if (i + 1 < n && s[at + 2] != s[2]) return std::nullopt;
            const auto b = hexByte(s, at);
            if (!b) return std::nullopt;
            out.push_back(*b);
        }
        return out;
    }
    if (s[4] == '.') {
        if ((s.size() + 1) % 5 != 0) return std::nullopt;
        // Two octets for every group of five characters, the last group lacking its dot: 14
        // characters give 2 * 15 / 5 = 6.
        const std::size_t n = 2 * (s.size() + 1) / 5;
        if (!octetCount(n)) return std::nullopt;
        for (std::size_t g = 0; g < n / 2; ++g) {
            const std::size_t at = g * 5;
            if (g + 1 < n / 2 && s[at + 4] != '.') return std::nullopt;
            const auto hi = hexByte(s, at), lo = hexByte(s, at + 2);
            if (!hi || !lo) return std::nullopt;
            out.push_back(*hi);
            out.push_back(*lo);
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace app
