/*
 * Feeds the settings window and answers what it reports. Each opening gathers fields, captions and
 * permission titles into one argument struct, and the slower facts (start at login, permission
 * states) follow from background tasks. Saving and changing the language run directly in the
 * callback. The permission rows kept from the last opening tie a row's index to its permission, so
 * they are stored before the window is asked to open.
 */
#include "app/settings/settingsform.h"

#include <cstring>
#include <utility>

#include "app/settings/deskhooks.h"
#include "app/text/uilang.h"
#include "base/log.h"
#include "base/text.h"

namespace app {

node::Settings settingsForm::apply(node::Settings s, const std::string& hostName) const {
    s.Name = base::TrimSpace(Name);
    // A name equal to the host name is not pinned: it follows later renames.
    if (base::EqualFold(s.Name, hostName)) s.Name.clear();
    // The placeholder means the field was left alone, so the stored password stays. An empty field
    // differs from it and does reach SetPassword.
    if (Pass != kPasswordPlaceholder) node::SetPassword(s, Pass);
    s.Relay = base::TrimSpace(Relay);
    return s;
}

void writeRefusal(std::string_view text, char* buf, int size) {
    if (buf == nullptr || size <= 1) return;
    // One byte is kept for the NUL. With size 8 and two-byte Cyrillic letters, 7 bytes hold three
    // whole letters, so 6 bytes are copied and the NUL goes to index 6.
    const std::string_view cut = base::CutUTF8(text, static_cast<std::size_t>(size - 1));
    std::memcpy(buf, cut.data(), cut.size());
    buf[cut.size()] = '\0';
}

std::map<std::string, std::string> settingsText() {
    static constexpr const char* kKeys[] = {
        "settings.title",
        "settings.lang.label",
        "settings.lang.hint",
        "settings.name.label",
        "settings.name.hint",
        "settings.pass.label",
        "settings.pass.placeholder",
        "settings.relay.label",
        "settings.relay.placeholder",
        "settings.relay.hint",
        "settings.autostart",
        "settings.perms.title",
        "settings.perms.checking",
        "perm.checking",
        "app.grant",
        "app.cancel",
        "app.save",
    };
    std::map<std::string, std::string> words;
    for (const char* k : kKeys)
        words[k] = lang::T(k);
    return words;
}

std::string passwordNote(bool set) {
    return lang::T(set ? "settings.pass.ok" : "settings.pass.warn");
}

std::string autostartNote(bool on) {
    return lang::T(on ? "settings.autostart.on" : "settings.autostart.off");
}

std::string autostartFailed(bool on, const base::Error& err) {
    return lang::T(on ? "settings.autostart.on.failed" : "settings.autostart.off.failed", err);
}

namespace {

bool listed(const desk::Permission& p, const std::vector<desk::Permission>& missing) {
    for (const auto& m : missing)
        if (m.Kind == p.Kind) return true;
    return false;
}

}  // namespace

// The network kind is tested first, so its row reads unknown even if missing lists it.
permLine permRow(const desk::Permission& p, const std::vector<desk::Permission>& missing) {
    if (p.Kind == "network") return {permUnknown, lang::T("perm.asks"), ""};
    if (listed(p, missing)) return {permMissing, lang::T("perm.missing"), ""};
    return {permGranted, lang::T("perm.granted"), ""};
}

// Only the input and screen kinds add a sentence. A list holding nothing but other kinds therefore
// ends in the same "ok" text as an empty one. The restart sentence comes once, after the others.
std::string permSummary(const std::vector<desk::Permission>& missing) {
    std::vector<std::string> said;
    for (const auto& m : missing) {
        if (m.Kind == "input") said.push_back(lang::T("settings.perms.input"));
        if (m.Kind == "screen") said.push_back(lang::T("settings.perms.screen"));
    }
    if (said.empty()) return lang::T("settings.perms.ok");
    said.push_back(lang::T("settings.perms.restart"));
    std::string out;
    for (const auto& s : said) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

// env is captured by reference and must outlive the result, as platform must. Retitle stays empty
// here for the caller to fill; a language change skips it when unset.
SettingsDeps defaultSettingsDeps(node::HostEnv& env, node::Platform& platform) {
    SettingsDeps d;
    d.Env = &env;
    d.SetLang = [&env](const lang::Lang& code) { return setLang(*env.Shared(), code); };
    bindDeskHooks(d, platform);
    return d;
}

SettingsForm::SettingsForm(SettingsDeps deps, NativeSettings& native)
    : deps_(std::move(deps)), native_(native) {}

// Tasks capture this and use the hooks, the mutexes and the native window, so they have to finish
// while all of these still exist.
SettingsForm::~SettingsForm() {
    tasks_.Wait();
}

base::Status SettingsForm::showSettings() {
    node::HostEnv& env = *deps_.Env;
    const node::Settings s = env.Shared()->Settings.Get();
    settingsForm form;
    form.Name = env.DisplayName();
    // The window learns only that a password is stored, never the hash: the field gets the
    // placeholder.
    form.Pass = s.PasswordHash.empty() ? std::string() : std::string(kPasswordPlaceholder);
    form.Relay = s.Relay;
    openSettingsWindow(form, s.Lang, "", false);
    return {};
}

void SettingsForm::openSettingsWindow(const settingsForm& form, const lang::Lang& code,
                                      const std::string& status, bool replace) {
    const std::vector<desk::Permission> all = desk::tcc{}.All();
    {
        // Stored before the window opens, so that a callback carrying a row index finds the list.
        // The inner scope releases the lock before any call out.
        std::lock_guard lock(permsMu_);
        perms_ = all;
    }
    uiSettingsArgs a;
    a.name = form.Name;
    a.pass = form.Pass;
    a.relay = form.Relay;
    // Titles and fixes are pushed in the order of perms_, so one index names the same permission
    // in the window, in uiSettingsPerm and in goSettingsPermRequest.
    for (const auto& p : all) {
        a.permTitles.push_back(permTitle(p));
        a.permFixes.push_back(permFix(p));
    }
    for (const auto& c : lang::Choices())
        a.langTitles.push_back(c.Title);
    a.langIndex = lang::Index(code);
    a.words = settingsText();
    a.passWarn = passwordNote(false);
    a.passOk = passwordNote(true);
    a.status = status;
    a.replace = replace;
    // The state may wait for the user manager: the window opens without
    // it, and the answer follows the window onto the main thread.
    if (!deps_.AgentInstalled) {
        // With no hook to ask, no answer will follow, so the state is settled as off right away
        // instead of staying unknown.
        a.autostartOn = false;
        a.autoNote = autostartNote(false);
    }
    // The window must be asked for first: an update sent ahead of it would find no window and be
    // dropped.
    native_.uiSettingsRun(std::move(a));
    if (deps_.AgentInstalled) pushAutostart(std::nullopt);
}

void SettingsForm::pushAutostart(std::optional<bool> set) {
    tasks_.Go([this, set] {
        const std::lock_guard lock(agentMu_);
        std::string note;
        if (set && deps_.AgentSet) {
            // A failed change keeps its error as the note, but the state is still read afterwards.
            // The box thus shows what is installed, not what was asked for.
            if (auto done = deps_.AgentSet(*set); !done) note = autostartFailed(*set, done.error());
        }
        const bool installed = deps_.AgentInstalled && deps_.AgentInstalled();
        if (note.empty()) note = autostartNote(installed);
        native_.uiSettingsAutostart(installed, std::move(note));
    });
}

// Returns a copy, so callers can walk the rows and call out without holding the lock.
std::vector<desk::Permission> SettingsForm::rows() {
    std::lock_guard lock(permsMu_);
    return perms_;
}

void SettingsForm::refreshPerms() {
    const std::vector<desk::Permission> all = rows();
    if (all.empty()) return;
    // Without a Missing hook the list is empty, and every row but the network one reads as
    // granted.
    const std::vector<desk::Permission> missing =
        deps_.Missing ? deps_.Missing() : std::vector<desk::Permission>{};
    for (std::size_t i = 0; i < all.size(); ++i) {
        permLine l = permRow(all[i], missing);
        native_.uiSettingsPerm(static_cast<int>(i), l.state, std::move(l.text),
                               std::move(l.button));
    }
    native_.uiSettingsPermSummary(permSummary(missing));
}

int SettingsForm::goSettingsSave(const std::string& name, const std::string& pass,
                                 const std::string& relay, char* errBuf, int errLen) {
    const settingsForm form{name, pass, relay};
    // Only a newly typed password is checked. Empty text and the placeholder skip the check, since
    // neither sets a new one.
    if (!form.Pass.empty() && form.Pass != kPasswordPlaceholder) {
        if (std::string why = node::CheckNewPassword(form.Pass); !why.empty()) {
            writeRefusal(why, errBuf, errLen);
            return 0;
        }
    }
    node::HostEnv& env = *deps_.Env;
    // The form is laid over settings read just now, not those from when the window opened, so a
    // language stored in between is kept.
    const node::Settings s = form.apply(env.Shared()->Settings.Get(), deps_.HostName());
    if (auto saved = env.Shared()->Settings.Save(s); !saved) {
        base::Logf("Настройки не сохранены: %v", saved.error());
        writeRefusal(lang::T("settings.save.failed", saved.error()), errBuf, errLen);
        return 0;
    }
    base::Logf("Настройки сохранены: имя %q, посредник %q", env.DisplayName(), s.Relay);
    if (!s.PasswordHash.empty()) {
        base::Logf("Пароль задан: без него не подключиться");
    } else {
        base::Logf(
            "ВНИМАНИЕ: пароль на подключение НЕ ЗАДАН — подключиться сможет кто угодно в "
            "сети,");
        base::Logf("  а через подключение — набрать пароль на экране блокировки этого компьютера.");
    }
    return 1;
}

void SettingsForm::goSettingsAutostart(bool on) {
    pushAutostart(on);
}

void SettingsForm::goSettingsLang(int index, const std::string& name, const std::string& pass,
                                  const std::string& relay) {
    const settingsForm form{name, pass, relay};
    const std::vector<lang::Choice> choices = lang::Choices();
    lang::Lang code;
    // An index outside the choices leaves code at its default value, which then goes through the
    // same comparison and storing as a chosen language.
    if (index >= 0 && static_cast<std::size_t>(index) < choices.size())
        code = choices[static_cast<std::size_t>(index)].Lang;
    const lang::Lang cur = deps_.Env->Shared()->Settings.Get().Lang;
    if (code == cur) return;
    base::Status done = deps_.SetLang ? deps_.SetLang(code) : base::Status{};
    if (!done) {
        base::Logf("Язык не сохранён: %v", done.error());
        // The rebuild uses the old language, which puts the pop-up back on what is in force. The
        // form carries the typed but unsaved fields across, here and after a successful change.
        openSettingsWindow(form, cur, lang::T("settings.save.failed", done.error()), true);
        return;
    }
    openSettingsWindow(form, code, "", true);
    if (deps_.Retitle) deps_.Retitle();
}

void SettingsForm::goSettingsPermRequest(int index) {
    const std::vector<desk::Permission> all = rows();
    if (index < 0 || static_cast<std::size_t>(index) >= all.size()) return;
    const desk::Permission p = all[static_cast<std::size_t>(index)];
    // The task takes its own copy of the permission, because the callback returns before the task
    // needs it. The rows are checked again even when the request fails.
    tasks_.Go([this, p] {
        if (deps_.Request) {
            if (auto r = deps_.Request(p); !r)
                base::Logf("Запрос разрешения «%s» не вышел: %v", p.Title, r.error());
        }
        refreshPerms();
    });
}

void SettingsForm::goSettingsRefresh() {
    tasks_.Go([this] { refreshPerms(); });
}

}  // namespace app
