/*
 * Holds the address book in a map keyed by ID and mirrors it to a JSON file. LoadPeers decodes the
 * file into items, or marks the book broken, after which save refuses to write. The changing
 * methods edit items under mu, release it and then call save, which locks mu again to take a copy;
 * calling save with mu held would deadlock. Each change also passes through changed(), which drops
 * the cached list that Sorted builds on demand.
 */
#include "node/book/peers.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <numeric>

#include "base/fd.h"
#include "base/json.h"
#include "base/log.h"
#include "base/readfile.h"
#include "base/text.h"
#include "desk/paths.h"

namespace node {

namespace {

bool blank(std::string_view s) {
    // Empty text counts as blank too, because the search then finds nothing.
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

base::Json encodePeer(const Peer& p) {
    base::Json j;
    j["id"] = p.ID;
    // Optional fields are written only when they differ from a new Peer's defaults, which is what
    // decodePeer starts from. The id, name and last fields are always present.
    if (p.Number != 0) j["num"] = p.Number;
    j["name"] = p.Name;
    if (p.Fav) j["fav"] = true;
    if (!p.Password.empty()) j["pw"] = p.Password;
    if (!p.Addr.empty()) j["addr"] = p.Addr;
    j["last"] = p.LastUsed.RFC3339();
    if (!p.Alias.empty()) j["alias"] = p.Alias;
    if (!p.MAC.empty()) j["mac"] = p.MAC;
    if (!p.Quality.empty()) j["quality"] = p.Quality;
    if (p.Zoom != 0) j["zoom"] = p.Zoom;
    if (p.Muted) j["muted"] = true;
    if (p.Win) {
        base::Json w;
        w["x"] = p.Win->X;
        w["y"] = p.Win->Y;
        w["w"] = p.Win->W;
        w["h"] = p.Win->H;
        if (p.Win->Full) w["full"] = true;
        j["win"] = std::move(w);
    }
    return j;
}

base::Status decodePeer(const base::Json& j, Peer& p) {
    if (!j.is_object()) {
        return base::Fail(base::Error("json: cannot unmarshal " + std::string(j.type_name()) +
                                      " into a computer's record"));
    }
    const base::JsonFields f(j);
    std::string last;
    // All twelve reads run while the list is being built; the loop then returns the first error in
    // this order. By then p may be partly filled, so the caller must discard it on failure.
    for (auto r :
         {f.Str("id", p.ID), f.Int("num", p.Number), f.Str("name", p.Name), f.Bool("fav", p.Fav),
          f.Str("pw", p.Password), f.Str("addr", p.Addr), f.Str("last", last),
          f.Str("alias", p.Alias), f.Str("mac", p.MAC), f.Str("quality", p.Quality),
          f.Float("zoom", p.Zoom), f.Bool("muted", p.Muted)}) {
        if (!r) return r;
    }
    // A missing "last" and an empty one both leave this string empty. Find tells them apart: the
    // missing one keeps LastUsed zero, the empty string is an error.
    if (!last.empty()) {
        auto t = Stamp::ParseRFC3339(last);
        if (!t) return base::Fail(t.error());
        p.LastUsed = *t;
    } else if (const base::Json* v = f.Find("last"); v != nullptr && v->is_string()) {
        return base::Fail(base::Error("время \"\" записано не по RFC 3339"));
    }
    // An absent or null "win" leaves p.Win without a value, which differs from a placement of
    // zeros.
    if (const base::Json* w = f.Find("win"); w != nullptr && !w->is_null()) {
        if (!w->is_object()) {
            return base::Fail(base::Error("json: cannot unmarshal " + std::string(w->type_name()) +
                                          " into a placement"));
        }
        const base::JsonFields wf(*w);
        WinPlace place;
        for (auto r : {wf.Int("x", place.X), wf.Int("y", place.Y), wf.Int("w", place.W),
                       wf.Int("h", place.H), wf.Bool("full", place.Full)}) {
            if (!r) return r;
        }
        p.Win = place;
    }
    return {};
}

// Stands in when no lookup is given, so RememberMAC gets an ordinary error; calling an empty
// std::function would throw.
base::Result<base::Bytes> noLookup(const std::string&) {
    return base::Fail(base::Error("MAC-адрес на этой системе узнавать нечем"));
}

}  // namespace

std::string FormatNumber(std::int64_t n) {
    std::string s = std::to_string(n);
    if (s.size() != 9) return s;
    // Every row of the computers list has one: grouped in place, the
    // text never leaves its inline room.
    s.insert(6, 1, ' ');
    // The right-hand space goes in first so that position 3 is still correct: "123456789" becomes
    // "123456 789", then "123 456 789".
    s.insert(3, 1, ' ');
    return s;
}

std::string Peer::Title() const {
    if (!Alias.empty()) return Alias;
    if (!Name.empty()) return Name;
    if (Number != 0) return FormatNumber(Number);
    return ID;
}

std::string MACText(const base::Bytes& mac) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        if (i > 0) out += ':';
        // High half first, always two digits: the byte 10 gives "0a".
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 15];
    }
    return out;
}

std::string EncodePeers(const std::vector<Peer>& peers) {
    base::Json arr = base::Json::array();
    for (const Peer& p : peers)
        arr.push_back(encodePeer(p));
    return base::DumpJson(arr, 2);
}

base::Result<std::vector<Peer>> DecodePeers(std::string_view text) {
    // The mark is not among blank's characters, so it must go first for a file holding nothing
    // else to count as empty.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    std::vector<Peer> out;
    // A blank file is an empty list rather than a parse error, which would stop the book from
    // saving.
    if (blank(text)) return out;
    auto j = base::ParseJson(text);
    if (!j) return base::Fail(j.error());
    if (j->is_null()) return out;
    if (!j->is_array()) {
        return base::Fail(base::Error("json: cannot unmarshal " + std::string(j->type_name()) +
                                      " into the list of computers"));
    }
    for (const base::Json& e : *j) {
        if (e.is_null()) continue;
        Peer p;
        // One malformed record fails the whole list. Skipping it would lose it at the next save,
        // which rewrites the file from items.
        if (auto r = decodePeer(e, p); !r) return base::Fail(r.error());
        if (!p.ID.empty()) out.push_back(std::move(p));
    }
    return out;
}

Book::Book(std::string p, MACLookup lookup)
    : path(std::move(p)), lookupMAC(lookup ? std::move(lookup) : MACLookup(noLookup)) {}

std::shared_ptr<Book> LoadPeers(std::string path, MACLookup lookupMAC) {
    // path is copied, not moved, because it is still needed to read the file.
    auto book = std::make_shared<Book>(path, std::move(lookupMAC));
    if (path.empty()) return book;
    auto data = base::ReadFile(path);
    if (!data) {
        // Only a missing file lets the book start empty and writable. Any other failure, such as a
        // denied read, may hide existing records, so it blocks saving.
        if (!base::IsSys(data.error(), ENOENT)) book->brokenIs(data.error(), "не прочитался");
        return book;
    }
    auto peers = DecodePeers(*data);
    if (!peers) {
        book->brokenIs(peers.error(), "не разобрался");
        return book;
    }
    // Locked only now: brokenIs takes mu itself, and a std::mutex must not be locked twice by one
    // thread.
    std::lock_guard lock(book->mu);
    // The key is looked up before the assignment moves the record away. A repeated ID overwrites
    // the earlier record.
    for (Peer& p : *peers)
        book->items[p.ID] = std::move(p);
    book->changed();
    return book;
}

void Book::brokenIs(const base::Error& err, std::string_view what) {
    {
        std::lock_guard lock(mu);
        broken = err;
    }
    base::Logf("Список компьютеров %s %s: %v", path, what, err);
    base::LogLine("  Избранное и сохранённые пароли остаются в файле; писать поверх не будем.");
    base::LogLine("  Почините файл или уберите его в сторону — тогда список начнётся заново.");
}

base::Status Book::save() {
    if (path.empty()) return {};
    // Held from the copy to the end of the write, so saves go one at a time and an older copy
    // cannot land on top of a newer one. mu covers only the copying, so readers do not wait for
    // the disk.
    std::lock_guard saving(saveMu);
    std::vector<Peer> list;
    {
        std::lock_guard lock(mu);
        if (broken) {
            return base::Fail(base::Errorf(
                "список компьютеров %s не прочитался (%v): поверх не пишем — там избранное, "
                "свои имена и сохранённые пароли",
                path, *broken));
        }
        for (const auto& [id, p] : items)
            list.push_back(p);
    }
    std::sort(list.begin(), list.end(), [](const Peer& a, const Peer& b) { return a.ID < b.ID; });
    return desk::WriteSecret(path, EncodePeers(list));
}

void Book::changed() {
    // The new number tells a Sorted call working outside the lock that its copy is out of date.
    // Readers that already hold the old list keep it alive through their shared pointers.
    ++version;
    sorted.reset();
}

Peer& Book::record(const std::string& id) {
    // The caller changes the record it gets, or has just created it.
    changed();
    // Creates the record when the ID is new, which is why ID is set each time. The reference may
    // be used only while the caller holds mu.
    Peer& p = items[id];
    p.ID = id;
    return p;
}

void Book::Remember(const std::string& id, std::int64_t number, const std::string& name,
                    const std::string& addr) {
    if (id.empty()) return;
    {
        std::lock_guard lock(mu);
        Peer& p = record(id);
        // Empty or zero arguments mean "not known" and keep what is stored: a call with number 0
        // and no name updates just the address and the time.
        if (!name.empty()) p.Name = name;
        if (number != 0) p.Number = number;
        if (!addr.empty()) p.Addr = addr;
        p.LastUsed = Stamp::Now();
    }
    (void)save();
}

void Book::RememberMAC(const std::string& id, const std::string& ip) {
    if (id.empty() || ip.empty()) return;
    // Runs before mu is taken, since the lookup can block and would hold up every other user of
    // the book.
    auto mac = lookupMAC(ip);
    if (!mac) {
        base::Logf("Пробуждение: MAC-адрес %s не узнать (%v) — разбудить его потом не получится",
                   ip, mac.error());
        return;
    }
    const std::string text = MACText(*mac);
    {
        std::lock_guard lock(mu);
        auto it = items.find(id);
        // An address is never a reason to create a record: if the computer is not in the book, or
        // was forgotten during the lookup, the result is dropped.
        if (it == items.end() || it->second.MAC == text) return;
        it->second.MAC = text;
        changed();
    }
    if (auto r = save(); !r) {
        base::Logf(
            "Пробуждение: MAC-адрес %s (%s) узнали, но записать не вышло: %v — до перезапуска "
            "он помнится, дальше нет",
            text, ip, r.error());
        return;
    }
    base::Logf("Пробуждение: запомнили MAC-адрес %s (%s)", text, ip);
}

void Book::SetPassword(const std::string& id, const std::string& password) {
    if (id.empty()) return;
    {
        std::lock_guard lock(mu);
        record(id).Password = password;
    }
    (void)save();
}

void Book::RememberView(const std::string& id, const std::string& quality, double zoom,
                        bool muted) {
    if (id.empty()) return;
    {
        std::lock_guard lock(mu);
        Peer& p = record(id);
        if (p.Quality == quality && p.Zoom == zoom && p.Muted == muted) return;
        p.Quality = quality;
        p.Zoom = zoom;
        p.Muted = muted;
    }
    (void)save();
}

void Book::RememberWindow(const std::string& id, const WinPlace& place) {
    // Rejected before record is called, so a placement without area cannot create an entry.
    if (id.empty() || place.W <= 0 || place.H <= 0) return;
    {
        std::lock_guard lock(mu);
        Peer& p = record(id);
        if (p.Win && *p.Win == place) return;
        p.Win = place;
    }
    (void)save();
}

void Book::SetAlias(const std::string& id, std::string_view alias, const std::string& name,
                    std::int64_t number) {
    if (id.empty()) return;
    // An alias of spaces alone becomes empty, which removes the user's name, and Title falls back
    // to the computer's own.
    const std::string trimmed = base::TrimSpace(alias);
    {
        std::lock_guard lock(mu);
        auto it = items.find(id);
        // Name and number are used only for a new record; an existing one keeps its own. The
        // iterator was end(), so it is looked up again after the insertion.
        if (it == items.end()) {
            Peer& p = record(id);
            p.Name = name;
            p.Number = number;
            it = items.find(id);
        }
        if (it->second.Alias == trimmed) return;
        it->second.Alias = trimmed;
        changed();
    }
    (void)save();
}

void Book::SetFavourite(const std::string& id, bool fav) {
    {
        std::lock_guard lock(mu);
        if (auto it = items.find(id); it != items.end()) {
            it->second.Fav = fav;
            changed();
        }
    }
    (void)save();
}

void Book::Forget(const std::string& id) {
    {
        std::lock_guard lock(mu);
        // An unknown ID leaves the version and the cached list as they are.
        if (items.erase(id) != 0) changed();
    }
    (void)save();
}

std::optional<Peer> Book::Get(const std::string& id) const {
    std::lock_guard lock(mu);
    // Returns a copy, which stays valid after the lock is released and the record changes or goes.
    if (auto it = items.find(id); it != items.end()) return it->second;
    return std::nullopt;
}

std::optional<Peer> Book::ByNumber(std::int64_t n) const {
    std::lock_guard lock(mu);
    for (const auto& [id, p] : items) {
        // The map runs in ID order, so if two records share a number the smaller ID is returned.
        if (p.Number == n) return p;
    }
    return std::nullopt;
}

std::vector<Peer> Book::AllForTests() const {
    return *Sorted();
}

std::shared_ptr<const std::vector<Peer>> Book::Sorted() const {
    std::vector<Peer> list;
    std::uint64_t at = 0;
    {
        std::lock_guard lock(mu);
        if (sorted) return sorted;
        list.reserve(items.size());
        for (const auto& [id, p] : items)
            list.push_back(p);
        // Read under the same lock as the copy, so it identifies exactly this content. If it is 7
        // and a change meanwhile makes it 8, the finished list is returned but not cached.
        at = version;
    }
    // Sorted outside the lock, so that lookups of other threads do not wait
    // for it. Each title is folded once, not at every comparison.
    std::vector<std::string> folded;
    folded.reserve(list.size());
    for (const Peer& p : list)
        folded.push_back(base::ToLower(p.Title()));
    // Positions are sorted instead of records, so each index still finds its folded title: titles
    // "b" and "a" with all else equal turn {0, 1} into {1, 0}.
    std::vector<std::size_t> order(list.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t i, std::size_t j) {
        const Peer& a = list[i];
        const Peer& b = list[j];
        if (a.Fav != b.Fav) return a.Fav;
        // The operands are swapped to put the later time first. Titles decide only between equal
        // times, so they chiefly order records never used.
        if (!a.LastUsed.Same(b.LastUsed)) return b.LastUsed.Before(a.LastUsed);
        return folded[i] < folded[j];
    });
    auto out = std::make_shared<std::vector<Peer>>();
    out->reserve(list.size());
    // order holds each position once, so no record is read after it has been moved from.
    for (std::size_t i : order)
        out->push_back(std::move(list[i]));
    std::lock_guard lock(mu);
    // A change made meanwhile is not in this list: it is handed out once and
    // the next call sorts again.
    if (version == at) sorted = out;
    return out;
}

}  // namespace node
