/*
 * Makes the setup assistant's decisions without any window code: where the program lies, which
 * steps to show and what they say, whether the assistant is due, and how to restart the process.
 * The placement verdict comes first, as it decides whether the list has a place step and which
 * reason that step gives. The step list then sets the page order and the title of the Next button.
 * Finishing is remembered by a marker file whose mere existence counts.
 */
#include "app/wizard/wizard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/mainwindow/rowtexts.h"
#include "app/mode.h"
#include "base/fd.h"
#include "desk/launchagent.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/settings.h"

namespace app {

namespace {

// The length test must come first: with a shorter s the subtraction would wrap round and substr
// would throw.
bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Works on the text alone, so "/usr//local" becomes "/usr/local" but symbolic links stay as
// written.
std::string clean(const std::string& path) {
    return std::filesystem::path(path).lexically_normal().string();
}

}  // namespace

// Returns the program's own path, not the prefix that was found; the flag tells whether there was
// one.
std::pair<std::string, bool> bundleOf(const std::string& exe, const FileCheck& exists) {
    if (installPrefix(exe, exists)) return {exe, true};
    return {"", false};
}

placeVerdict placementOf(const std::string& exe, const std::string& home, const FileCheck& exists) {
    if (exe.empty()) return placeBare;
    // The kernel's name for a file deleted or replaced since the start:
    // start at login and a restart would point at something else.
    if (endsWith(exe, kDeletedSuffix)) return placeTranslocated;
    const auto prefix = installPrefix(exe, exists);
    if (!prefix) return placeBare;
    const std::string p = clean(*prefix);
    if (p == "/usr" || p == "/usr/local") return placeGood;
    // Without a home the next test would compare with "/.local" at the root of the file system.
    if (home.empty()) return placeElsewhere;
    if (p == clean(home + "/.local")) return placeGood;
    return placeElsewhere;
}

std::string placeNote(placeVerdict verdict, const std::string& path) {
    switch (verdict) {
        case placeElsewhere:
            return lang::T("wizard.place.elsewhere", path);
        case placeTranslocated:
            return lang::T("wizard.place.translocated", path);
        case placeBare:
            return lang::T("wizard.place.bare", path);
        default:
            return "";
    }
}

// Four steps for placeGood, five otherwise. stepDone stays last, which is where nextTitle offers
// to finish.
std::vector<int> wizardSteps(placeVerdict place) {
    std::vector<int> steps;
    if (place != placeGood) steps.push_back(stepPlace);
    for (int s : {stepPassword, stepPerms, stepAutostart, stepDone})
        steps.push_back(s);
    return steps;
}

// With four steps, positions 0 to 2 give the next title and 3 the done title. The size is cast
// before the subtraction, so an empty list yields -1, not a huge unsigned number, and also gives
// the done title.
std::string nextTitle(const wizardNav* nav) {
    if (nav == nullptr || nav->at >= static_cast<int>(nav->steps.size()) - 1)
        return lang::T("app.done");
    return lang::T("app.next");
}

std::string wizardTitle(int step) {
    switch (step) {
        case stepPlace:
            return lang::T("wizard.title.place");
        case stepPassword:
            return lang::T("wizard.title.password");
        case stepPerms:
            return lang::T("wizard.title.perms");
        case stepAutostart:
            return lang::T("wizard.title.autostart");
        default:
            return lang::T("wizard.title.done");
    }
}

std::string wizardWhy(int step, const wizardFacts& facts, const std::string& path) {
    switch (step) {
        case stepPlace:
            return placeNote(facts.Place, path);
        case stepPassword: {
            std::string why = lang::T("wizard.why.password");
            if (facts.PasswordSet) why += "\n\n" + lang::T("wizard.why.password.set");
            return why;
        }
        case stepPerms:
            return lang::T("wizard.why.perms");
        case stepAutostart:
            return lang::T("wizard.why.autostart");
        default:
            return lang::T("wizard.why.done");
    }
}

// A missing permission makes the assistant due even if it was passed before. With none missing,
// either the marker or a password that is already set is enough to skip it.
bool wizardDue(const wizardFacts& facts) {
    if (!facts.Missing.empty()) return true;
    return !facts.Passed && !facts.PasswordSet;
}

// The first test that fails supplies the message, so an empty pair is reported as empty, not
// judged by the password rules. An empty answer from node::CheckNewPassword means accepted.
std::pair<std::string, bool> checkNewPassword(const std::string& pass, const std::string& again) {
    if (pass.empty()) return {lang::T("wizard.pass.empty"), false};
    if (pass != again) return {lang::T("wizard.pass.mismatch"), false};
    if (std::string why = node::CheckNewPassword(pass); !why.empty()) return {why, false};
    return {"", true};
}

// The network row is answered before the missing list is consulted, so it reads as unknown
// whatever the list holds.
permLine wizPermRow(const desk::Permission& row, const std::vector<desk::Permission>& missing) {
    if (row.Kind == "network") return {permUnknown, lang::T("wizard.perm.asks"), ""};
    for (const auto& m : missing)
        if (m.Kind == row.Kind) return {permMissing, lang::T("wizard.perm.missing"), ""};
    return {permGranted, lang::T("wizard.perm.granted"), ""};
}

std::string permNote(const std::vector<desk::Permission>& missing) {
    std::vector<std::string> said;
    for (const auto& m : missing) {
        if (m.Kind == "input") said.push_back(lang::T("wizard.perm.note.input"));
        if (m.Kind == "screen") said.push_back(lang::T("wizard.perm.note.screen"));
    }
    // The advice to restart is added only after at least one permission has had its say.
    if (said.empty()) return lang::T("wizard.perm.note.ok");
    said.push_back(lang::T("wizard.perm.note.restart"));
    std::string out;
    for (const auto& s : said) {
        if (!out.empty()) out += ' ';
        out += s;
    }
    return out;
}

std::string wizAutoNote(bool on) {
    return lang::T(on ? "wizard.auto.on" : "wizard.auto.off");
}

std::string wizAutoFailed(bool on, const base::Error& err) {
    return lang::T(on ? "wizard.auto.on.failed" : "wizard.auto.off.failed", err);
}

// Four lines, the third of them empty as a gap; without a password another gap and a reminder make
// six.
std::vector<std::string> wizardDoneLines(const std::string& name, std::int64_t number,
                                         const std::string& id, bool passwordSet) {
    std::vector<std::string> lines = {lang::T("wizard.done.name", name), mineLine(number, id), "",
                                      lang::T("wizard.done.how")};
    if (!passwordSet) {
        lines.push_back("");
        lines.push_back(lang::T("wizard.done.nopassword"));
    }
    return lines;
}

std::vector<std::string> restartCommand(int pid, const std::string& exe,
                                        const std::vector<std::string>& args) {
    // A program replaced while running carries the kernel's marker at the end of its path. Cutting
    // it off makes the restart run the file that now has the original name.
    std::string target = exe;
    if (endsWith(target, kDeletedSuffix)) target.resize(target.size() - kDeletedSuffix.size());
    // The script never changes: the process ID, the program and its
    // arguments arrive as positional arguments, so whatever they hold stays
    // one word each.
    static constexpr const char* kScript =
        "p=$1; shift; while kill -0 \"$p\" 2>/dev/null; do sleep 0.2; done; exec \"$@\"";
    // With sh -c the word after the script becomes $0, so the process ID is $1. For pid 42,
    // program /bin/x and argument -a, the script waits until "kill -0 42", which sends no signal,
    // fails; after the shift, "$@" is /bin/x -a, which exec runs.
    std::vector<std::string> argv = {"/bin/sh",           "-c",  kScript, "zelmoran-restart",
                                     std::to_string(pid), target};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

restartPlan restartVia(bool inService, int pid, const std::string& exe,
                       const std::vector<std::string>& args) {
    // Inside the service systemd does the restart, and pid, exe and args are not used. --no-block
    // queues the job and returns; waiting would mean waiting for the end of the very service that
    // asked.
    if (inService)
        return {true, {"systemctl", "--user", "--no-block", "restart", desk::agentUnitName()}};
    return {false, restartCommand(pid, exe, args)};
}

base::Result<std::string> executablePath() {
    std::error_code ec;
    // The link text is returned as the kernel gives it, including the marker of a deleted file,
    // which placementOf and restartCommand look for.
    const std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return base::Fail(base::Errorf("не найти путь программы: %v", ec.message()));
    return p.string();
}

std::string fileUri(const std::string& path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string wizardDoneDefaultPath() {
    return desk::ConfigDir() + "/wizard.done";
}

// The content is not read, and lstat does not follow links, so even a dangling link counts as
// passed. Any lstat error counts as not passed.
bool wizardPassed(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

base::Status markWizardPassed(const std::string& path) {
    base::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd.valid()) return base::Fail(base::SysError(errno, "open " + path));
    if (::write(fd.get(), "1\n", 2) != 2) return base::Fail(base::SysError(errno, "write " + path));
    // close is checked because a write error may surface only there. release() gives up ownership
    // first, so that the descriptor is not closed a second time by fd.
    if (::close(fd.release()) != 0) return base::Fail(base::SysError(errno, "close " + path));
    return {};
}

}  // namespace app
