/*
 * Ties the message catalogue to the program: the languages are registered, the current one is set
 * from the settings, and stored codes or labels are turned into catalogue keys that are looked up
 * on each call. The small translators share one pattern, a fixed map from a stable identifier to a
 * key with the caller's own text as fallback. initLang has to come before the lookups, since it
 * registers the tables and picks the language.
 */
#include "app/text/uilang.h"

#include <map>

#include "app/text/catalogue.h"
#include "base/log.h"
#include "proto/refusal.h"

namespace app {
namespace {

using KeyMap = std::map<std::string, std::string, std::less<>>;

const KeyMap& refusalKeys() {
    static const KeyMap m = [] {
        KeyMap out;
        // Each code maps to its own name behind a prefix, so "banned" becomes "refuse.banned". A
        // code added here needs a catalogue row under that key.
        for (const char* code :
             {"need-password", "bad-password", "no-proof",        "wrong-peer",
              "impostor",      "old-client",   "password-broken", "password-required",
              "bad-key",       "unreadable",   "peer-offline",    "peer-silent",
              "no-tunnel",     "banned",       "too-many",        "relay-full",
              "no-numbers",    "unknown-role", "no-key-proof",    "bad-request"})
            out.emplace(code, std::string("refuse.") + code);
        return out;
    }();
    return m;
}

const KeyMap kPermTitleKeys = {{"screen", "perm.screen.title"},
                               {"input", "perm.input.title"},
                               {"network", "perm.network.title"}};
const KeyMap kPermFixKeys = {
    {"screen", "perm.screen.fix"}, {"input", "perm.input.fix"}, {"network", "perm.network.fix"}};
// The viewer and the address book store these Russian labels; the menu shows
// the catalogue's text.
const KeyMap kQualityKeys = {{"Экономно", "remote.quality.thrifty"},
                             {"Обычно", "remote.quality.usual"},
                             {"Чётко", "remote.quality.sharp"},
                             {"Максимум", "remote.quality.max"}};
// "100 %", "150 %", ... read the same in both languages.
const KeyMap kZoomKeys = {{"По окну", "remote.zoom.fit"}};

// Returns own unchanged when what has no entry, so an unfamiliar kind or label still shows some
// text.
std::string translated(const KeyMap& keys, const std::string& what, const std::string& own) {
    auto k = keys.find(what);
    return k == keys.end() ? own : lang::T(k->second);
}

}  // namespace

void registerLangs() {
    lang::Register("en", "English", EnglishCatalogue());
    lang::Register("ru", "Русский", RussianCatalogue());
}

node::Translator catalogueTranslator() {
    return [](std::string_view key) {
        std::string text = lang::T(key);
        // The key itself comes back when no catalogue has it: the library's
        // built-in text is better than a dotted name.
        return text == key ? std::string() : text;
    };
}

void initLang(node::SharedEnv& env) {
    registerLangs();
    // Registration comes first, so that the tables are there when the language is chosen.
    lang::Set(env.Settings.Get().Lang);
    env.Translate = catalogueTranslator();
}

base::Status setLang(node::SharedEnv& env, const lang::Lang& code) {
    node::Settings s = env.Settings.Get();
    s.Lang = code;
    // Saved first: a choice that cannot be kept is not shown either.
    if (auto saved = env.Settings.Save(s); !saved) return saved;
    lang::Set(code);
    base::Logf("Язык интерфейса: %q (выбрано %q)", lang::Current(), code);
    return {};
}

std::string refusalText(const std::optional<base::Error>& err) {
    if (!err) return "";
    // An error whose code is not in the map shows its own message.
    return translated(refusalKeys(), proto::CodeOf(*err), err->Message());
}

std::string permTitle(const desk::Permission& p) {
    return translated(kPermTitleKeys, p.Kind, p.Title);
}

std::string permFix(const desk::Permission& p) {
    return translated(kPermFixKeys, p.Kind, p.Fix);
}

std::string qualityName(const std::string& label) {
    return translated(kQualityKeys, label, label);
}

std::string zoomName(const std::string& label) {
    return translated(kZoomKeys, label, label);
}

std::vector<std::string> monitorLabels(int count) {
    std::vector<std::string> out;
    // Numbers start at 1 and the first entry is captioned as the main one. For count 2 the loop
    // adds two entries and the list ends up with three; for 0 or less it adds none.
    for (int k = 1; k <= count; ++k)
        out.push_back(k == 1 ? lang::T("remote.mon.main", 1) : lang::T("remote.mon.n", k));
    out.push_back(lang::T("remote.mon.stitched"));
    return out;
}

}  // namespace app
