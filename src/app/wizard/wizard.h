// The decisions of the setup assistant, apart from any window: where the
// program runs from and what that means, whether the assistant is due, its
// pages and their texts, the password check, the permission rows and notes,
// the done page's lines, the relaunch command and the marker that records a
// finished assistant.
//
// Nothing here keeps state; any thread may call these functions. Texts are
// looked up in the current language at the moment of the call.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/settings/settingsform.h"
#include "base/error.h"
#include "desk/permissions.h"

namespace app {

// Where the running executable lives.
enum placeVerdict : int {
    placeGood = 0,          // installed under /usr, /usr/local or ~/.local
    placeElsewhere = 1,     // installed under another prefix
    placeTranslocated = 2,  // the file it started from is deleted or replaced
    placeBare = 3,          // no path, or not an installed program at all
};

// The pages of the assistant. A page travels as an int, as the window
// boundary carries it; -1 is no page.
enum : int {
    stepPlace = 0,
    stepPassword = 1,
    stepPerms = 2,
    stepAutostart = 3,
    stepDone = 4,
};

struct wizardFacts {
    placeVerdict Place = placeBare;
    bool PasswordSet = false;
    std::vector<desk::Permission> Missing;
    bool Passed = false;  // the marker exists
};

struct wizardNav {
    std::vector<int> steps;
    int at = 0;
};

// How the kernel names an executable whose file was deleted or replaced.
inline constexpr std::string_view kDeletedSuffix = " (deleted)";

using FileCheck = std::function<bool(const std::string& path)>;

// The installed program exe stands for: (exe, true) when exe is
// <prefix>/bin/<name> with <prefix>/share/applications/zelmoran.desktop
// (asked through exists); ("", false) otherwise.
std::pair<std::string, bool> bundleOf(const std::string& exe, const FileCheck& exists);

// The verdict for exe: "" is bare; a deleted or replaced file is
// translocated; no installed program is bare; the prefix /usr, /usr/local
// or home/.local (lexically) is good, any other elsewhere. An empty home
// leaves only the first two.
placeVerdict placementOf(const std::string& exe, const std::string& home, const FileCheck& exists);

// The place page's explanation with path; "" for a good place.
std::string placeNote(placeVerdict verdict, const std::string& path);

// The pages: the place page unless the place is good, then always password,
// permissions, start at login and done.
std::vector<int> wizardSteps(placeVerdict place);

// The Next button's title: "Done" on the last page (or with no navigation).
std::string nextTitle(const wizardNav* nav);

std::string wizardTitle(int step);
std::string wizardWhy(int step, const wizardFacts& facts, const std::string& path);

// Due when a permission is missing, or when it was never finished and no
// password is stored.
bool wizardDue(const wizardFacts& facts);

// The password page's check: ("", true) when pass may be stored.
std::pair<std::string, bool> checkNewPassword(const std::string& pass, const std::string& again);

// One assistant row: the network row has nothing to check; no row has a
// button (nothing on X11 can be asked for or opened).
permLine wizPermRow(const desk::Permission& row, const std::vector<desk::Permission>& missing);
std::string permNote(const std::vector<desk::Permission>& missing);
std::string wizAutoNote(bool on);
std::string wizAutoFailed(bool on, const base::Error& err);

// The done page's lines: the name, the own number or ID, "", how to reach
// this computer, and without a password "" and the warning.
std::vector<std::string> wizardDoneLines(const std::string& name, std::int64_t number,
                                         const std::string& id, bool passwordSet);

// What restarts the program once process pid has gone: a shell whose script
// is constant and which gets pid, the program and its arguments as its own
// arguments, so no path is ever read as shell text. exe loses a trailing
// " (deleted)".
std::vector<std::string> restartCommand(int pid, const std::string& exe,
                                        const std::vector<std::string>& args = {});

// How Restart starts the program again. Started from a terminal, a menu or
// the autostart entry, a relaunch shell (restartCommand with the program's
// mode arguments) waits for this process to end and starts it afresh; it
// outlives this process. Inside the login service's control group such a
// shell would end with the service, and an end with 0 is nothing the
// service restarts after: there the user manager is asked to restart the
// service (without waiting, since its stop ends the caller too), and the
// new process runs under the service again, with its environment and log.
struct restartPlan {
    bool viaManager = false;        // run argv to its end, then quit
    std::vector<std::string> argv;  // else start argv and quit at once
    bool operator==(const restartPlan&) const = default;
};
restartPlan restartVia(bool inService, int pid, const std::string& exe,
                       const std::vector<std::string>& args);

// The running executable (/proc/self/exe, symbolic links of the path left
// as they are); an error when it cannot be read.
base::Result<std::string> executablePath();

// A file:// URI for an absolute path: every byte but unreserved characters
// and "/" percent-encoded.
std::string fileUri(const std::string& path);

// The marker in the configuration folder.
std::string wizardDoneDefaultPath();
// An entry of any kind exists at path; false on any error.
bool wizardPassed(const std::string& path);
// Writes "1\n" (0600, truncating).
base::Status markWizardPassed(const std::string& path);

}  // namespace app
