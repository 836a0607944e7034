// Start at login: this program in host-only mode ("-serve") once the user's
// graphical session has started, by whichever way the session starts
// programs:
//
//   unit file        $XDG_CONFIG_HOME/systemd/user/com.brasken.zelmoran.mac.service
//                    (default ~/.config/systemd/user/...), a systemd user service
//                    tied to graphical-session.target, which desktops with systemd
//                    session management reach; systemd starts it again whenever it
//                    ends with a failure
//   autostart entry  $XDG_CONFIG_HOME/autostart/com.brasken.zelmoran.mac.desktop, the
//                    freedesktop convention every X11 desktop honours; the desktop
//                    runs it once per login
//
// Where a user manager runs, both are written and the entry carries
// X-systemd-skip=true: systemd's autostart generator then leaves the entry to
// the service, and a desktop that starts entries itself never reaches
// graphical-session.target, so one of the two starts the program (the
// instance lock turns any second start away). Without a user manager the
// entry alone is written. A turn-on that fails leaves neither behind.
//
// Only an installed program is registered: <prefix>/bin/<name> with
// <prefix>/share/applications/zelmoran.desktop beside it, so neither names a
// file that a rebuild or a clean-up removes. The operations keep no state and
// block until systemctl has finished; the windows run them on a background
// thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/runner.h"

namespace desk {

// The service's name; the label its other editions use.
inline constexpr std::string_view kAgentLabel = "com.brasken.zelmoran.mac";

// The unit file's path.
std::string agentUnitPath();
// The autostart entry's path.
std::string autostartPath();

// The running executable (/proc/self/exe) put through bundleProgramAt.
base::Result<std::string> bundleProgram();

// path itself when it is an installed program (see above) that still is the
// running executable; otherwise why start at login cannot use it.
base::Result<std::string> bundleProgramAt(const std::string& path);

// True when the file at path is not the running executable any more: deleted
// (the kernel then names it "<path> (deleted)") or replaced by another file.
bool translocated(const std::string& path);

// A text for a unit file value: "%" doubled, since systemd expands
// specifiers such as %h in every setting.
std::string esc(std::string_view text);

// The unit file for program and log, or why those paths cannot be written
// into one: systemd refuses control characters and text that is not UTF-8
// anywhere, and quotes or backslashes in an executable's path.
base::Result<std::string> agentUnit(const std::string& program, const std::string& log);

// The program a unit file starts (its ExecStart's executable), unescaped;
// nothing when the text is not such a unit.
std::optional<std::string> unitProgram(std::string_view unit);

// The autostart entry that runs program with -serve; skipSystemd marks it as
// left to the systemd service. An error for a path no entry can hold
// (control characters, text that is not UTF-8) or no launcher would start
// (a "%").
base::Result<std::string> autostartEntry(const std::string& program, bool skipSystemd);

// What an autostart entry's Exec line runs, each argument unquoted and
// unescaped as the desktop entry format says; nothing for a text that is no
// entry of ours to start: no Exec, bad quoting, a field code, or Hidden=true.
struct AutostartExec {
    std::vector<std::string> Argv;
    bool SkipSystemd = false;  // X-systemd-skip=true
};
std::optional<AutostartExec> autostartExec(std::string_view entry);

// True when a systemd user manager answers for this session: its private
// socket under XDG_RUNTIME_DIR is there.
bool userManagerRuns();

// True when the environment says systemd started this process as the
// service: ZELMORAN_SUPERVISED is "1", or INVOCATION_ID is set and a line of
// the cgroup file (normally /proc/self/cgroup) ends in the service's name.
bool supervisedIn(const std::string& cgroupFile);

// True when a line of the cgroup file (normally /proc/self/cgroup) ends in
// the service's name: the process lives in the service's control group, and
// every process it starts there ends when the service stops. Unlike
// ZELMORAN_SUPERVISED, which a child inherits wherever it runs, the group
// says where the process is now.
bool inServiceGroup(const std::string& cgroupFile);

// The service's unit name (the label with ".service").
std::string agentUnitName();

// The start-at-login facility. Run carries out systemctl; Program finds the
// program to register.
struct launchAgent {
    base::RunFunc Run = base::SysRun;
    std::function<base::Result<std::string>()> Program = bundleProgram;
    std::chrono::milliseconds Limit{20000};  // per systemctl call

    // Install for on, Uninstall for off.
    base::Status Set(bool on) const;
    // What the next login does: on when the autostart entry runs a program
    // that exists (an entry left to systemd only while its service is
    // enabled), or when systemd has the service enabled
    // (systemctl --user is-enabled) and its program exists.
    bool Installed() const;
    // Where a user manager runs: writes the unit (0644, folder 0755),
    // activates it, then writes the autostart entry marked for systemd.
    // Otherwise writes the plain entry. Any failure removes what was written
    // (and disables the service) before it is returned.
    base::Status Install() const;
    // Disables the service (errors ignored), removes the unit and the entry
    // (a missing file is no error) and reloads systemd (errors ignored).
    base::Status Uninstall() const;
    // This process is the service itself (supervisedIn("/proc/self/cgroup")).
    bool Supervised() const;

    // The service takes the written unit: systemd gets the session's DISPLAY
    // and XAUTHORITY, reloads, and the service is enabled and started anew.
    // Nothing is done from inside the service itself, which the next login
    // starts from the rewritten file.
    base::Status activate() const;
    // Enables and starts the service.
    base::Status bootstrap() const;
    // Disables and stops the service.
    base::Status bootout() const;
    // Whether systemd has the service enabled.
    bool enabled() const;

  private:
    base::Status systemctl(std::initializer_list<std::string_view> args) const;
};

}  // namespace desk
