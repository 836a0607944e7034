/*
 * Keeps registered catalogues in one process-wide registry and answers text lookups from it.
 * Register fills the tables, titles and menu order, Set resolves a wish against them and stores
 * the result as current, and Phrase and Choices read them. The public functions take the lock and
 * pass the registry to the *Locked helpers, which never lock. System and Normalize turn
 * environment variables into a code without touching the registry.
 */
#include "lang/lang.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/text.h"

namespace lang {
namespace {

struct Registry {
    std::shared_mutex mu;
    std::map<Lang, const Table*> tables;
    std::map<Lang, std::string> titles;
    std::vector<Lang> order;
    Lang current = "en";
};

Registry& registry() {
    // Built on the first call, so Register also works from static initialisers, whatever their
    // order.
    static Registry r;
    return r;
}

// The helpers below expect the caller to hold the lock: a reader that takes
// a shared lock again can block behind a waiting writer.

Lang resolveLocked(const Registry& r, const Lang& wanted, const Lang& system) {
    if (!wanted.empty() && r.tables.contains(wanted)) return wanted;
    if (!system.empty() && r.tables.contains(system)) return system;
    // Returned without checking for a table: with no English registered, phraseLocked still ends
    // at the key.
    return "en";
}

const std::string* findLocked(const Registry& r, const Lang& code, std::string_view key) {
    auto t = r.tables.find(code);
    if (t == r.tables.end()) return nullptr;
    auto e = t->second->find(key);
    // Null means the key is absent, while a pointer to an empty string is a found, empty text. The
    // pointer leads into the caller's own table, not into a copy.
    return e == t->second->end() ? nullptr : &e->second;
}

std::string phraseLocked(const Registry& r, const Lang& code, std::string_view key) {
    if (const std::string* text = findLocked(r, code, key)) return *text;
    if (code != "en") {
        if (const std::string* text = findLocked(r, "en", key)) return *text;
    }
    return std::string(key);
}

}  // namespace

void Register(const Lang& code, std::string title, const Table& table) {
    Registry& r = registry();
    std::unique_lock lock(r.mu);
    // Must come before the assignment to tables, which would make every code look known and keep
    // new languages out of the menu.
    if (!r.tables.contains(code)) r.order.push_back(code);
    r.tables[code] = &table;
    r.titles[code] = std::move(title);
}

void Set(const Lang& wanted) {
    const Lang system = System();
    Registry& r = registry();
    std::unique_lock lock(r.mu);
    // Resolved once: a language registered later does not become current until Set runs again.
    r.current = resolveLocked(r, wanted, system);
}

Lang Current() {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    return r.current;
}

std::string Phrase(const Lang& code, std::string_view key) {
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    return phraseLocked(r, code, key);
}

std::vector<Choice> Choices() {
    // The environment is read before the lock, and the lock is taken once.
    const Lang system = System();
    Registry& r = registry();
    std::shared_lock lock(r.mu);
    // The empty wish skips the user's choice. With "ru" current and an English system, the entry
    // is a Russian phrase followed by the title of "en".
    const Lang stands = resolveLocked(r, "", system);
    auto title = r.titles.find(stands);
    std::vector<Choice> out;
    out.reserve(r.order.size() + 1);
    out.push_back({"", phraseLocked(r, r.current, "settings.lang.system") + " (" +
                           (title == r.titles.end() ? std::string() : title->second) + ")"});
    // at() finds every title, because Register fills order and titles under one lock.
    for (const Lang& code : r.order)
        out.push_back({code, r.titles.at(code)});
    return out;
}

int Index(const Lang& code) {
    const std::vector<Choice> choices = Choices();
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The system entry's code is empty, so an empty code matches at 0, the same answer an
        // unknown code gets.
        if (choices[i].Lang == code) return static_cast<int>(i);
    }
    return 0;
}

Lang ByIndexForTests(int position) {
    const std::vector<Choice> choices = Choices();
    if (position < 0 || static_cast<std::size_t>(position) >= choices.size()) return "";
    return choices[static_cast<std::size_t>(position)].Lang;
}

Lang Normalize(std::string_view locale) {
    std::string s = base::TrimSpace(locale);
    // Without this cut "C.UTF-8" would become "c.utf" below, and System would not recognise it as
    // the C locale.
    if (auto cut = s.find_first_of(".@"); cut != std::string::npos) s.resize(cut);
    if (auto cut = s.find_first_of("-_"); cut != std::string::npos) s.resize(cut);
    return base::ToLower(s);
}

Lang System() {
    std::string value;
    if (const char* list = std::getenv("LANGUAGE")) {
        // A priority list "ru:en"; the first entry is the preferred one.
        std::string_view rest = list;
        // Skips empty entries: ":ru" gives an empty value first, then "ru". A list of colons alone
        // leaves value empty, and the variables below are tried.
        while (value.empty() && !rest.empty()) {
            const auto colon = rest.find(':');
            value = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        // The first non-empty value decides even if it names no language: LANGUAGE=C gives the
        // empty code whatever LANG says.
        if (!value.empty()) break;
        if (const char* v = std::getenv(name)) value = v;
    }
    // The "C" and "POSIX" locales (with any codeset) name no language.
    Lang code = Normalize(value);
    if (code == "c" || code == "posix") return "";
    return code;
}

}  // namespace lang
