/*
 * Exercises turning start at login on and off: installing the systemd user unit and the desktop
 * autostart entry, undoing them, and reporting whether the next login would start the program.
 * Files go under a temporary home, and in most tests a Recorder stands in for systemctl while a
 * fake user manager makes the systemd path available. Three tests also use real tools:
 * systemd-analyze, gio and a forked systemd --user. Environment variables are process-wide, so
 * scoped guards set them before the code under test reads them and put them back afterwards.
 */
#include "desk/launchagent.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desk/paths.h"
#include "support/tempdir.h"
#include "support/usermanager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::WriteFile;

// The unit's file name, which also appears in the expected systemctl arguments and in the sample
// cgroup paths.
const std::string kUnit = "com.brasken.zelmoran.mac.service";

// Sets an environment variable (or removes it, for nullopt) for one scope.
class EnvVar {
  public:
    // The old value is copied into old_ before set() runs, because the pointer from getenv may not
    // survive a later setenv.
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        set(value);
    }
    // Puts the earlier value back, or removes the variable if there was none. Guards for the same
    // name therefore nest, as the inner one ends first.
    ~EnvVar() { set(old_); }
    // A copy would restore the old value a second time, at the end of some other scope.
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

  private:
    void set(const std::optional<std::string>& v) {
        if (v) {
            ::setenv(name_, v->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Not copied: the name must outlive the guard, which string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Records every systemctl call; the calls whose arguments start with a
// prefix in failing fail. is-enabled answers "enabled" while enable has
// succeeded more lately than disable, as systemd would.
struct Recorder {
    // Calls in order with their full argument lists. The is-enabled queries are left out.
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> failing;
    bool enabled = false;

    // The returned function points back at this Recorder, which must therefore outlive the agent
    // that uses it.
    base::RunFunc func() {
        return [this](const std::vector<std::string>& argv, std::chrono::milliseconds) {
            std::string joined;
            for (const auto& a : argv)
                joined += (joined.empty() ? "" : " ") + a;
            // Answered before the call is recorded, so a test may ask Installed() without
            // disturbing the list it compares later. It also ignores `failing`.
            if (joined.starts_with("systemctl --user is-enabled")) {
                if (enabled) return base::Result<std::string>(std::string("enabled\n"));
                return base::Result<std::string>(
                    base::Fail(base::Error("systemctl: exit status 1 (disabled)")));
            }
            calls.push_back(argv);
            // The call is already recorded at this point, so failed calls appear in the list too.
            for (const auto& f : failing) {
                if (joined.starts_with(f))
                    return base::Result<std::string>(base::Fail(
                        base::Error("systemctl: exit status 1 (Failed to connect to bus)")));
            }
            // Reached when no prefix in `failing` matched, so a failed enable or disable leaves
            // the state as it was.
            if (joined.starts_with("systemctl --user enable")) enabled = true;
            if (joined.starts_with("systemctl --user disable")) enabled = false;
            return base::Result<std::string>(std::string());
        };
    }
};

std::vector<std::string> systemctl(std::initializer_list<std::string> args) {
    std::vector<std::string> v = {"systemctl", "--user"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// The real path of the running test binary, the target of the links that installAt makes.
std::string self() {
    return fs::read_symlink("/proc/self/exe").string();
}

// An installed-looking program under prefix: bin/zelmoran is a link to this
// test's own executable, with the desktop entry beside it.
std::string installAt(const std::string& prefix) {
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/applications");
    WriteFile(prefix + "/share/applications/zelmoran.desktop", "[Desktop Entry]\n");
    fs::create_symlink(self(), prefix + "/bin/zelmoran");
    return prefix + "/bin/zelmoran";
}

// Replaces the two outside dependencies of the agent: command execution and the search for the
// running program. The path still goes through bundleProgramAt, so its checks apply here as well.
desk::launchAgent agentFor(const std::string& program, Recorder& rec) {
    desk::launchAgent a;
    a.Run = rec.func();
    a.Program = [program] { return desk::bundleProgramAt(program); };
    return a;
}

// The text after "StandardOutput=append:", unescaped.
std::string logOf(const std::string& unit) {
    const std::string key = "StandardOutput=append:";
    auto at = unit.find(key);
    if (at == std::string::npos) return {};
    std::string v = unit.substr(at + key.size(), unit.find('\n', at) - at - key.size());
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        // Turns %% into a single %, undoing the unit file's escape for its specifier character; a
        // lone % is kept.
        if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
        out.push_back(v[i]);
    }
    return out;
}

// Unusual but legal folder names reach systemd and the autostart entry
// unchanged: systemd itself checks that the program it would start exists.
TEST(LaunchAgent, UnusualPathsPassSystemdVerify) {
    // Names with characters that are special to unit files or Exec lines, yet accepted. Those that
    // must be refused are in PathsSystemdCannotTakeAreRefused.
    const char* names[] = {"plain", "with space", "dollar$HOME ${X}", "Кириллица",
                           "all of it $x Ж"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempHome home;
        const std::string program = installAt(home / name);
        // The log may hold quotes, backslashes and specifiers too: systemd
        // takes that path as it is.
        EnvVar state("XDG_STATE_HOME",
                     home / (std::string(name) + " \"q\" 'a' \\b per%cent %h %%"));
        testing_support::FakeUserManager manager(home.path() + "/run");
        // If the fake manager were not recognised, Install would fall back to the autostart entry
        // alone and there would be no unit to check.
        ASSERT_TRUE(manager.ok() && desk::userManagerRuns());
        ::chmod((home / "run").c_str(), 0700);

        Recorder rec;
        const desk::launchAgent agent = agentFor(program, rec);
        ASSERT_TRUE(agent.Install());
        const std::string unitPath = home / (".config/systemd/user/" + kUnit);
        ASSERT_EQ(desk::agentUnitPath(), unitPath);
        const std::string unit = ReadFile(unitPath);
        // Reads the program back out of the unit, so escaping and unescaping are checked against
        // each other; the ExecStart check below pins the written form itself.
        EXPECT_EQ(desk::unitProgram(unit), program);
        EXPECT_EQ(logOf(unit), desk::LogPath());
        EXPECT_NE(unit.find("ExecStart=\"" + desk::esc(program) + "\" -serve\n"),
                  std::string::npos);
        const auto exec = desk::autostartExec(ReadFile(desk::autostartPath()));
        ASSERT_TRUE(exec);
        EXPECT_EQ(exec->Argv, (std::vector<std::string>{program, "-serve"}));
        // The entry is marked for systemd to skip, since the unit already starts the program
        // there; without the mark a systemd-run session could start it twice.
        EXPECT_TRUE(exec->SkipSystemd);
        EXPECT_TRUE(agent.Installed());

        // The one check here that does not rest on the code's own parser. Success is not enough:
        // the returned output must be empty as well.
        auto verified = base::SysRun({"systemd-analyze", "verify", "--user", unitPath}, 60s);
        EXPECT_TRUE(verified) << (verified ? "" : verified.error().Message());
        if (verified) {
            EXPECT_EQ(*verified, "");
        }
    }
}

TEST(LaunchAgent, UnitFileSettingsAndModes) {
    TempHome home;
    testing_support::FakeUserManager manager(home.path() + "/run");
    ASSERT_TRUE(manager.ok() && desk::userManagerRuns());
    const std::string program = installAt(home / "usr");
    Recorder rec;
    ASSERT_TRUE(agentFor(program, rec).Install());
    const std::string unit = ReadFile(desk::agentUnitPath());
    for (const char* line :
         {"PartOf=graphical-session.target\n", "After=graphical-session.target\n",
          "WantedBy=graphical-session.target\n", "Environment=ZELMORAN_SUPERVISED=1\n",
          "Restart=on-failure\n", "StandardError=append:"}) {
        // Plain substring searches: they show that the line is present, not which section it is
        // in.
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    const std::string entry = ReadFile(desk::autostartPath());
    for (const char* line :
         {"[Desktop Entry]\n", "Type=Application\n", "X-systemd-skip=true\n", " -serve\n"}) {
        EXPECT_NE(entry.find(line), std::string::npos) << line;
    }
    EXPECT_EQ(desk::autostartPath(), home / ".config/autostart/com.brasken.zelmoran.mac.desktop");
    struct stat st {};
    for (const std::string& file : {desk::agentUnitPath(), desk::autostartPath()}) {
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask removes the file type bits from st_mode and leaves the permissions.
        EXPECT_EQ(st.st_mode & 0777, 0644u) << file;
    }
    ASSERT_EQ(::stat((home / ".config/systemd/user").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST(LaunchAgent, PathsSystemdCannotTakeAreRefused) {
    struct Case {
        const char* what;
        std::string folder;                // under the temporary home
        std::optional<std::string> state;  // XDG_STATE_HOME under the home
    } cases[] = {
        {"newline in program", "a\nb", std::nullopt},
        {"tab in program", "a\tb", std::nullopt},
        {"not UTF-8", "a\xff", std::nullopt},
        {"double quote in program", "a\"b", std::nullopt},
        {"apostrophe in program", "a'b", std::nullopt},
        {"backslash in program", "a\\b", std::nullopt},
        {"percent in program", "per%cent %h", std::nullopt},
        {"newline in log", "usr", "st\nate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        testing_support::FakeUserManager manager(home.path() + "/run");
        const std::string program = installAt(home / c.folder);
        // Emplaced just for a case that sets it; being local to the loop body, it restores the
        // variable before the next case.
        std::optional<EnvVar> state;
        if (c.state) state.emplace("XDG_STATE_HOME", home / *c.state);
        Recorder rec;
        auto r = agentFor(program, rec).Install();
        EXPECT_FALSE(r);
        // A refusal has to come before the first side effect: neither file exists and systemctl
        // has not been called.
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(fs::exists(desk::autostartPath()));
        EXPECT_TRUE(rec.calls.empty());
    }
}

// On means: the next login starts the program. A unit counts while systemd
// has it enabled and its program exists; an entry while its Exec names a
// program that exists, one left to systemd only while the service is on.
TEST(LaunchAgent, InstalledIsWhatTheNextLoginDoes) {
    TempHome home;
    testing_support::FakeUserManager manager(home.path() + "/run");
    ASSERT_TRUE(manager.ok() && desk::userManagerRuns());
    const std::string program = installAt(home / "usr");
    Recorder rec;
    const desk::launchAgent agent = agentFor(program, rec);
    EXPECT_FALSE(agent.Installed());  // no file
    ASSERT_TRUE(agent.Install());
    EXPECT_TRUE(agent.Installed());
    // The unit and the skipping entry are taken from a real installation, so the table below
    // starts from what Install writes. The plain entry is the form used when systemd does not run
    // the program.
    const std::string unit = ReadFile(desk::agentUnitPath());
    const std::string skipping = ReadFile(desk::autostartPath());
    const std::string plain = *desk::autostartEntry(program, false);

    struct Case {
        const char* what;
        // An empty string means an empty file, unlike nullopt, for which no file is written.
        std::optional<std::string> unit, entry;  // nullopt: no file
        bool enabled;
        bool installed;
    } cases[] = {
        {"as written", unit, skipping, true, true},
        {"service disabled by hand", unit, skipping, false, false},
        {"service alone", unit, std::nullopt, true, true},
        {"plain entry alone", std::nullopt, plain, false, true},
        {"entry left to a missing service", std::nullopt, skipping, true, false},
        {"garbage unit", "\x01\x02 not a unit at all", std::nullopt, true, false},
        {"empty unit", "", std::nullopt, true, false},
        {"no ExecStart", "[Service]\nRestart=on-failure\n", std::nullopt, true, false},
        {"unclosed quote", "[Service]\nExecStart=\"" + program + "\n", std::nullopt, true, false},
        {"lone percent", "[Service]\nExecStart=\"/usr/b%in/x\" -serve\n", std::nullopt, true,
         false},
        {"missing program", "[Service]\nExecStart=\"" + program + ".gone\" -serve\n", std::nullopt,
         true, false},
        {"hidden entry", std::nullopt, plain + "Hidden=true\n", false, false},
        {"entry without Exec", std::nullopt, "[Desktop Entry]\nType=Application\n", false, false},
        {"entry with a field code", std::nullopt, "[Desktop Entry]\nExec=\"" + program + "\" %U\n",
         false, false},
        {"entry for a missing program", std::nullopt,
         "[Desktop Entry]\nExec=\"" + program + ".gone\" -serve\n", false, false},
        {"entry with unclosed quote", std::nullopt, "[Desktop Entry]\nExec=\"" + program + "\n",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both files go first, so that a case sees just what it writes and nothing from the one
        // before.
        fs::remove(desk::agentUnitPath());
        fs::remove(desk::autostartPath());
        if (c.unit) WriteFile(desk::agentUnitPath(), *c.unit);
        if (c.entry) WriteFile(desk::autostartPath(), *c.entry);
        // Set by hand, since no enable call is made in this loop.
        rec.enabled = c.enabled;
        EXPECT_EQ(agent.Installed(), c.installed);
    }

    WriteFile(desk::agentUnitPath(), unit);
    WriteFile(desk::autostartPath(), plain);
    rec.enabled = true;
    // Removes the link, not the test binary behind it. Unit, entry and enabled state are all in
    // order here, so the missing program alone must turn the answer to off.
    fs::remove(program);  // the program deleted after installing
    EXPECT_FALSE(agent.Installed());
}

TEST(LaunchAgent, SystemctlCalls) {
    TempHome home;
    testing_support::FakeUserManager manager(home.path() + "/run");
    ASSERT_TRUE(manager.ok() && desk::userManagerRuns());
    const std::string program = installAt(home / "usr");
    // Both variables are cleared because the test itself may be running inside a systemd service,
    // which would change the path Install takes.
    EnvVar flag("ZELMORAN_SUPERVISED", std::nullopt);
    EnvVar invocation("INVOCATION_ID", std::nullopt);
    using Calls = std::vector<std::vector<std::string>>;
    // The exact order Install must keep: the display variables and a reload come first, so that
    // the service started by enable --now finds its environment and the new unit file.
    const Calls install = {systemctl({"import-environment", "DISPLAY", "XAUTHORITY"}),
                           systemctl({"daemon-reload"}), systemctl({"disable", "--now", kUnit}),
                           systemctl({"enable", "--now", kUnit})};
    // What switching off runs, and also what a failed Install runs to clean up after itself.
    const Calls undo = {systemctl({"disable", "--now", kUnit}), systemctl({"daemon-reload"})};
    const auto plus = [](Calls a, const Calls& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };

    {
        Recorder rec;
        rec.failing = {"systemctl --user disable"};  // not known yet: ignored
        ASSERT_TRUE(agentFor(program, rec).Set(true));
        EXPECT_EQ(rec.calls, install);
    }
    {
        // A failed turn-on leaves nothing behind and shows off.
        Recorder rec;
        rec.failing = {"systemctl --user enable"};
        const desk::launchAgent agent = agentFor(program, rec);
        auto r = agent.Install();
        ASSERT_FALSE(r);
        // The message names both the underlying error and the step that failed, here enable --now
        // with the unit.
        EXPECT_EQ(r.error().Message(),
                  "systemd не взял службу: systemctl: exit status 1 (Failed to connect to bus) "
                  "(enable --now " +
                      kUnit + ")");
        // Enable is the last step of the install list, so the list is complete even though that
        // call failed, and the undo calls follow it.
        EXPECT_EQ(rec.calls, plus(install, undo));
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(fs::exists(desk::autostartPath()));
        EXPECT_FALSE(agent.Installed());
    }
    {
        Recorder rec;
        rec.failing = {"systemctl --user import-environment"};
        EXPECT_FALSE(agentFor(program, rec).Install());
        // The first step fails, so the reload, disable and enable of the installation are skipped,
        // but the undo still runs in full.
        EXPECT_EQ(rec.calls, plus({install[0]}, undo));
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(fs::exists(desk::autostartPath()));
    }
    {
        // The entry cannot be written: the service goes again too.
        Recorder rec;
        // A regular file in place of the folder makes the write fail even for root, whom
        // permission bits would not stop.
        fs::remove_all(home / ".config/autostart");
        WriteFile(home / ".config/autostart", "a file where the folder belongs");
        const desk::launchAgent agent = agentFor(program, rec);
        EXPECT_FALSE(agent.Install());
        // The complete install list shows that the entry is written after the service has been
        // enabled, so the failure has to take the service back.
        EXPECT_EQ(rec.calls, plus(install, undo));
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(agent.Installed());
        // Clears the obstacle, as the next block needs to write its entry there.
        fs::remove(home / ".config/autostart");
    }
    {
        // From inside the service the files are rewritten and systemd left alone.
        EnvVar supervised("ZELMORAN_SUPERVISED", "1");
        // The unit must be absent beforehand, or its presence afterwards would prove nothing.
        // Calling disable --now from inside the service would stop the very process that is
        // asking.
        fs::remove(desk::agentUnitPath());
        Recorder rec;
        ASSERT_TRUE(agentFor(program, rec).Install());
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_TRUE(fs::exists(desk::agentUnitPath()));
        EXPECT_TRUE(fs::exists(desk::autostartPath()));
    }
    // The first round finds the files that the previous block left and removes them; the second
    // runs with nothing there. Both must make the same calls and succeed.
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "with a unit" : "without a unit");
        Recorder rec;
        rec.failing = {"systemctl --user"};  // every failure is ignored
        const desk::launchAgent agent = agentFor(program, rec);
        ASSERT_TRUE(agent.Set(false));
        EXPECT_EQ(rec.calls, undo);
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(fs::exists(desk::autostartPath()));
        EXPECT_FALSE(agent.Installed());
    }
}

// Without a user manager the desktop's autostart is the one way: the entry
// alone, not left to systemd, and systemctl is not run.
TEST(LaunchAgent, WithoutAUserManagerTheAutostartEntryAloneStartsIt) {
    TempHome home;
    // This points at a folder that has not been created, so the check for a user manager finds
    // nothing even on a machine that runs one.
    EnvVar runtime("XDG_RUNTIME_DIR", home / "run");  // no systemd socket there
    EnvVar flag("ZELMORAN_SUPERVISED", std::nullopt);
    const std::string program = installAt(home / "usr");
    Recorder rec;
    const desk::launchAgent agent = agentFor(program, rec);
    ASSERT_TRUE(agent.Set(true));
    EXPECT_TRUE(rec.calls.empty());
    EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
    const auto exec = desk::autostartExec(ReadFile(desk::autostartPath()));
    ASSERT_TRUE(exec);
    // With the skip mark set, the entry would rely on a service that does not exist here.
    EXPECT_FALSE(exec->SkipSystemd);
    EXPECT_TRUE(agent.Installed());

    // A folder that cannot take the entry: an error, nothing left, off.
    ASSERT_TRUE(agent.Set(false));
    // The folder is replaced by a file, so creating the entry fails; with no unit to fall back on,
    // the agent must report both the error and the off state.
    fs::remove_all(home / ".config/autostart");
    WriteFile(home / ".config/autostart", "");
    EXPECT_FALSE(agent.Set(true));
    EXPECT_FALSE(agent.Installed());
}

// The entry's Exec line as a desktop entry launcher reads it (GLib's, which
// the desktops share): the program, whatever its path holds, and -serve. A
// path with "%" is refused: GLib looks for it under its escaped name.
TEST(LaunchAgent, TheAutostartEntryRunsTheProgram) {
    // Skipped where the launcher is not installed, since the test is about how another reader
    // understands the entry.
    if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "no gio (libglib2.0-bin) to launch";
    TempDir dir;
    // Quotes, backticks, dollar signs and backslashes need escaping inside a quoted Exec argument;
    // one name holds them together.
    for (const char* name :
         {"plain", "a space", "quote\" tick` dollar$HOME back\\slash", "Кириллица"}) {
        SCOPED_TRACE(name);
        fs::create_directories(dir / name);
        const std::string program = dir / (std::string(name) + "/zelmoran");
        const std::string out = dir / "args";
        // The wait below ends once this file exists, so a leftover from the previous name would
        // end it too early.
        fs::remove(out);
        // Writes its arguments, one a line, where the test reads them.
        WriteFile(program, "#!/bin/sh\nfor a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                               out + "'\n");
        ::chmod(program.c_str(), 0755);
        const auto entry = desk::autostartEntry(program, false);
        ASSERT_TRUE(entry);
        const auto exec = desk::autostartExec(*entry);
        // The code's own reader must agree with the launcher, which is tried next on the same
        // entry.
        ASSERT_TRUE(exec);
        EXPECT_EQ(exec->Argv, (std::vector<std::string>{program, "-serve"}));
        const std::string file = dir / "entry.desktop";
        WriteFile(file, *entry);
        auto launched = base::SysRun({"gio", "launch", file}, 20s);
        ASSERT_TRUE(launched) << launched.error().Message();
        // gio returns once the program has started; it writes at once.
        for (int i = 0; i < 400 && !fs::exists(out); ++i)
            ::usleep(50000);
        std::string got = ReadFile(out);
        // The shell creates the file before it writes to it, so its existence does not mean the
        // text is complete. This rereads for up to 5 seconds more, 100 times 50 ms, after a first
        // wait of up to 20.
        for (int i = 0; i < 100 && got != program + "\n-serve\n"; ++i) {
            ::usleep(50000);
            got = ReadFile(out);
        }
        EXPECT_EQ(got, program + "\n-serve\n");
    }
    EXPECT_FALSE(desk::autostartEntry(dir / "per%cent/zelmoran", false));
}

// A real user manager, where this machine can start one: start at login
// turned on is enabled there, and turned off is gone.
TEST(LaunchAgent, ARealUserManagerTakesTheService) {
    TempHome home;
    const std::string runtime = home / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    // A private runtime folder makes the manager started below the one that is found, not the one
    // of the session running the test.
    EnvVar run("XDG_RUNTIME_DIR", runtime);
    EnvVar flag("ZELMORAN_SUPERVISED", std::nullopt);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The child's output is discarded to keep it out of the test log. If the exec fails, _exit
        // leaves at once without running the test program's own exit handlers.
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        ::execl("/lib/systemd/systemd", "systemd", "--user", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    bool up = false;
    // Polls for up to 10 seconds, 200 times 50 ms, and stops early when the child has already
    // ended, as it does where systemd is missing.
    for (int i = 0; i < 200 && !up; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
        up = desk::userManagerRuns();
        if (!up) ::usleep(50000);
    }
    struct Stop {
        pid_t pid;
        ~Stop() {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    } stop{pid};
    if (!up) GTEST_SKIP() << "systemd --user does not start on this machine (no user manager)";
    // A program that ends at once: enabling starts the service now.
    fs::create_directories(home / "usr/bin");
    const std::string program = home / "usr/bin/zelmoran";
    WriteFile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0755);
    // Run keeps its default here, unlike in the tests with a Recorder, so the calls go to the real
    // systemctl.
    desk::launchAgent agent;
    // Hands the path over directly: bundleProgramAt would refuse this script, as it is not the
    // running executable.
    agent.Program = [program] { return base::Result<std::string>(program); };
    // No display to import: the service is only enabled here, not started.
    EnvVar display("DISPLAY", ":0");
    ASSERT_TRUE(agent.Set(true));
    EXPECT_TRUE(agent.Installed());
    ASSERT_TRUE(agent.Set(false));
    EXPECT_FALSE(agent.Installed());
}

TEST(LaunchAgent, OnlyAnInstalledRunningProgramIsRegistered) {
    TempHome home;
    const std::string installed = installAt(home / "usr");

    // The test's own executable lies in the build folder, not in <prefix>/bin.
    Recorder rec;
    // Program keeps its default, so the agent looks at the executable that is really running, and
    // that one has no installed layout around it.
    desk::launchAgent a;
    a.Run = rec.func();
    auto r = a.Install();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("<prefix>/bin"), std::string::npos);
    EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
    EXPECT_TRUE(rec.calls.empty());

    fs::create_directories(home / "nodesk/bin");
    // A link to the right executable in a bin folder, but with no desktop entry under the prefix.
    fs::create_symlink(self(), home / "nodesk/bin/zelmoran");
    fs::create_directories(home / "usr/sbin");
    // Here the prefix does have its desktop entry, yet the folder is sbin, not bin.
    fs::create_symlink(self(), home / "usr/sbin/zelmoran");
    WriteFile(home / "usr/bin/zelmoran-copy", "#!/bin/sh\n");  // another file

    struct Case {
        std::string path;
        bool ok;
        // Location problems and a replaced file give different messages. The last case fails on
        // both counts and reports the location, so that check comes first.
        const char* says;  // part of the error
    } cases[] = {
        {installed, true, ""},
        {home / "nodesk/bin/zelmoran", false, "<prefix>/bin"},
        {home / "usr/sbin/zelmoran", false, "<prefix>/bin"},
        {home / "usr/bin/zelmoran-copy", false, "удалён или заменён"},
        {home / "usr/bin/zelmoran-deleted", false, "удалён или заменён"},
        {self() + " (deleted)", false, "<prefix>/bin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto got = desk::bundleProgramAt(c.path);
        // Has to stop the test on a mismatch, because the lines below read the value or the error,
        // whichever the case promises.
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.path);
        } else {
            EXPECT_NE(got.error().Message().find(c.says), std::string::npos)
                << got.error().Message();
        }
    }
    // True when the path no longer leads to the running executable. Linux adds " (deleted)" to the
    // /proc/self/exe target once the file is removed, which is the third form tried.
    EXPECT_FALSE(desk::translocated(self()));
    EXPECT_TRUE(desk::translocated(home / "usr/bin/zelmoran-copy"));
    EXPECT_TRUE(desk::translocated(self() + " (deleted)"));
}

TEST(LaunchAgent, Supervised) {
    TempDir dir;
    const std::string ours = dir / "ours", other = dir / "other", v1 = dir / "v1";
    // A cgroup v2 line has the form 0::path; the process belongs to the service when the path ends
    // in the unit's name.
    WriteFile(ours, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + kUnit + "\n");
    WriteFile(other, "0::/user.slice/user-1000.slice/session-2.scope\n");
    // A mixed v1 and v2 listing, where the unit's name is not on the first line, so the search has
    // to go through the lines.
    WriteFile(v1, "12:pids:/user.slice\n1:name=systemd:/user.slice/user@1000.service/" + kUnit +
                      "\n0::/user.slice/user@1000.service/" + kUnit + "\n");
    // The flag decides first: "1" means yes even without a readable cgroup file, and another
    // nonempty value means no. An empty or missing flag leaves it to the other two, which must
    // both hold: a nonempty INVOCATION_ID and a cgroup that names the unit. The id alone proves
    // little, as child processes of other services inherit it.
    struct Case {
        std::optional<std::string> flag, invocation;
        std::string cgroup;
        bool supervised;
    } cases[] = {
        {"1", std::nullopt, other, true},
        {"1", "abc", dir / "missing", true},
        {"yes", std::nullopt, ours, false},
        {"2", "abc", other, false},
        {"", "abc", ours, true},
        {std::nullopt, "abc", ours, true},
        {std::nullopt, "abc", v1, true},
        {std::nullopt, "abc", other, false},
        {std::nullopt, "", ours, false},
        {std::nullopt, std::nullopt, ours, false},
        {std::nullopt, "abc", dir / "missing", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag.value_or("(unset)") + " " + c.invocation.value_or("(unset)") + " " +
                     c.cgroup);
        EnvVar flag("ZELMORAN_SUPERVISED", c.flag);
        EnvVar invocation("INVOCATION_ID", c.invocation);
        // The cgroup file's path is a parameter, so the cases can use prepared files instead of
        // the one in /proc.
        EXPECT_EQ(desk::supervisedIn(c.cgroup), c.supervised);
    }
}

}  // namespace
