// The core side of the settings window: what the window shows (name,
// password state, relay, language, start at login, the permission rows and
// every caption), and the answers to its callbacks (Save, the language
// pop-up, the start-at-login checkbox, a permission row's button, the
// re-check when the window comes to the front).
//
// The window (app/ui) only lays out controls, keeps the field contents and
// forwards the user's actions; what is valid, stored and said is decided
// here. Settings are read and written only through the HostEnv's settings
// file.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desk/permissions.h"
#include "lang/lang.h"
#include "node/hostenv.h"
#include "node/platform/platform.h"
#include "node/settings.h"
#include "node/tasks.h"

namespace app {

// The password field's text while a password is stored: eight U+2022
// BULLETs. Saved unchanged it keeps the stored password; it is never stored
// as a password itself, whoever typed it.
inline constexpr std::string_view kPasswordPlaceholder =
    "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// A permission row's state.
inline constexpr int permGranted = 1;
inline constexpr int permMissing = 0;
inline constexpr int permUnknown = -1;  // the row has nothing to check

// The three editable values as the window holds them.
struct settingsForm {
    std::string Name, Pass, Relay;

    // The form applied to a copy of s: the name trimmed (empty when it is the
    // host name apart from case, so that it follows the host name), the
    // password set or cleared unless it is the placeholder, the relay
    // trimmed; every other field carried over.
    node::Settings apply(node::Settings s, const std::string& hostName) const;
};

// Everything one opening of the window shows.
struct uiSettingsArgs {
    std::string name, pass, relay;
    std::string passWarn, passOk;  // password notes: empty field, filled field
    // Start at login: nullopt until the state is known (asking the user
    // manager may take seconds), the box disabled until uiSettingsAutostart.
    std::optional<bool> autostartOn;
    std::string autoNote;
    std::vector<std::string> permTitles, permFixes;
    std::vector<std::string> langTitles;
    int langIndex = 0;
    std::map<std::string, std::string> words;  // caption key -> text
    std::string status;                        // red status line, "" for none
    bool replace = false;                      // rebuild an open window
};

// The native settings window. Any thread may call; each call copies its
// arguments and is applied on the main thread, in the order of the calls.
// Updates for a closed window, or a row that is not there, are dropped.
class NativeSettings {
  public:
    virtual ~NativeSettings() = default;
    // Opens the window; with one open, brings it to the front unchanged, or
    // with replace rebuilds it from these arguments.
    virtual void uiSettingsRun(uiSettingsArgs a) = 0;
    virtual void uiSettingsPerm(int index, int state, std::string text, std::string button) = 0;
    virtual void uiSettingsPermSummary(std::string text) = 0;
    virtual void uiSettingsAutostart(bool on, std::string note) = 0;
};

// What the window reports; every call arrives on the main thread.
class SettingsCallbacks {
  public:
    virtual ~SettingsCallbacks() = default;
    // Validates and saves the fields: 1 saved, 0 refused with the reason in
    // errBuf (see writeRefusal).
    virtual int goSettingsSave(const std::string& name, const std::string& pass,
                               const std::string& relay, char* errBuf, int errLen) = 0;
    virtual void goSettingsAutostart(bool on) = 0;
    virtual void goSettingsLang(int index, const std::string& name, const std::string& pass,
                                const std::string& relay) = 0;
    virtual void goSettingsPermRequest(int index) = 0;
    virtual void goSettingsRefresh() = 0;
};

// Writes text into a caller's buffer of size bytes: at most size - 1 bytes,
// cut back to a whole UTF-8 character, then a NUL. Nothing for a null buffer
// or a size of 1 or less.
void writeRefusal(std::string_view text, char* buf, int size);

// The catalogue words the window's captions are looked up in.
std::map<std::string, std::string> settingsText();

std::string passwordNote(bool set);
std::string autostartNote(bool on);
// The note after a failed change; on is the state that was asked for.
std::string autostartFailed(bool on, const base::Error& err);

struct permLine {
    int state = permGranted;
    std::string text, button;  // button "" hides it

    bool operator==(const permLine&) const = default;
};

// One settings row: the network row has nothing to check; any other is
// missing when missing lists its kind. No row has a button: nothing on X11
// can be asked for or opened.
permLine permRow(const desk::Permission& p, const std::vector<desk::Permission>& missing);
// The sentence under the rows.
std::string permSummary(const std::vector<desk::Permission>& missing);

// What the form uses of the machine; each may be replaced in tests.
struct SettingsDeps {
    node::HostEnv* Env = nullptr;  // the settings file, display name, password state
    std::function<std::string()> HostName = node::HostName;
    // Stores and switches the language (app::setLang by default).
    std::function<base::Status(const lang::Lang&)> SetLang;
    std::function<void()> Retitle;  // the main window after a language change
    std::function<std::vector<desk::Permission>()> Missing;
    std::function<base::Status(const desk::Permission&)> Request;
    std::function<base::Status(bool)> AgentSet;
    std::function<bool()> AgentInstalled;
};

// SettingsDeps with the real permission checks (through platform, which must
// outlive them) and start at login.
SettingsDeps defaultSettingsDeps(node::HostEnv& env, node::Platform& platform);

class SettingsForm final : public SettingsCallbacks {
  public:
    SettingsForm(SettingsDeps deps, NativeSettings& native);
    // Joins the background tasks (start at login, permission checks).
    ~SettingsForm() override;
    SettingsForm(const SettingsForm&) = delete;
    SettingsForm& operator=(const SettingsForm&) = delete;

    // Opens the window from the stored settings, or brings the open one to
    // the front. Main thread.
    base::Status showSettings();
    // Gathers the window's contents and hands them over.
    void openSettingsWindow(const settingsForm& form, const lang::Lang& lang,
                            const std::string& status, bool replace);
    // Re-checks the permissions and pushes the rows and the summary; nothing
    // before the window was first opened. Blocks while the check runs.
    void refreshPerms();

    int goSettingsSave(const std::string& name, const std::string& pass, const std::string& relay,
                       char* errBuf, int errLen) override;
    void goSettingsAutostart(bool on) override;
    void goSettingsLang(int index, const std::string& name, const std::string& pass,
                        const std::string& relay) override;
    void goSettingsPermRequest(int index) override;
    void goSettingsRefresh() override;

  private:
    std::vector<desk::Permission> rows();
    // On a task: changes start at login when set is given, reads its state
    // and hands it to the window.
    void pushAutostart(std::optional<bool> set);

    SettingsDeps deps_;
    NativeSettings& native_;
    // Held from a change or reading of start at login until its answer has
    // gone to the window, so the last answer is the latest state.
    std::mutex agentMu_;
    std::mutex permsMu_;  // guards perms_; never held during a call out
    std::vector<desk::Permission> perms_;
    node::TaskGroup tasks_;  // last member: joined before the rest goes
};

}  // namespace app
