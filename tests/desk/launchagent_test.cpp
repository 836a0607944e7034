#include "desk/launchagent.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desk/paths.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::TempHome;
using testing_support::WriteFile;

const std::string kUnit = "com.brasken.zelmoran.mac.service";

// Sets an environment variable (or removes it, for nullopt) for one scope.
class EnvVar {
  public:
    EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        set(value);
    }
    ~EnvVar() { set(old_); }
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
    const char* name_;
    std::optional<std::string> old_;
};

// Records every systemctl call; the calls whose arguments start with a
// prefix in failing fail.
struct Recorder {
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> failing;

    base::RunFunc func() {
        return [this](const std::vector<std::string>& argv, std::chrono::milliseconds) {
            calls.push_back(argv);
            std::string joined;
            for (const auto& a : argv)
                joined += (joined.empty() ? "" : " ") + a;
            for (const auto& f : failing) {
                if (joined.starts_with(f))
                    return base::Result<std::string>(base::Fail(
                        base::Error("systemctl: exit status 1 (Failed to connect to bus)")));
            }
            return base::Result<std::string>(std::string());
        };
    }
};

std::vector<std::string> systemctl(std::initializer_list<std::string> args) {
    std::vector<std::string> v = {"systemctl", "--user"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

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
        if (v[i] == '%' && i + 1 < v.size() && v[i + 1] == '%') ++i;
        out.push_back(v[i]);
    }
    return out;
}

// Unusual but legal folder names reach systemd unchanged: systemd itself
// checks that the program it would start exists.
TEST(LaunchAgent, UnusualPathsPassSystemdVerify) {
    const char* names[] = {"plain",     "with space",      "per%cent %h %%", "dollar$HOME ${X}",
                           "Кириллица", "all of it % $x Ж"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        TempHome home;
        const std::string program = installAt(home / name);
        // The log may hold quotes and backslashes too: systemd takes that
        // path as it is.
        EnvVar state("XDG_STATE_HOME", home / (std::string(name) + " \"q\" 'a' \\b"));
        EnvVar runtime("XDG_RUNTIME_DIR", home / "run");
        fs::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);

        Recorder rec;
        ASSERT_TRUE(agentFor(program, rec).Install());
        const std::string unitPath = home / (".config/systemd/user/" + kUnit);
        ASSERT_EQ(desk::agentUnitPath(), unitPath);
        const std::string unit = ReadFile(unitPath);
        EXPECT_EQ(desk::unitProgram(unit), program);
        EXPECT_EQ(logOf(unit), desk::LogPath());
        EXPECT_NE(unit.find("ExecStart=\"" + desk::esc(program) + "\" -serve\n"),
                  std::string::npos);
        EXPECT_TRUE(desk::launchAgent{}.Installed());

        auto verified = base::SysRun({"systemd-analyze", "verify", "--user", unitPath}, 60s);
        EXPECT_TRUE(verified) << (verified ? "" : verified.error().Message());
        if (verified) {
            EXPECT_EQ(*verified, "");
        }
    }
}

TEST(LaunchAgent, UnitFileSettingsAndModes) {
    TempHome home;
    const std::string program = installAt(home / "usr");
    Recorder rec;
    ASSERT_TRUE(agentFor(program, rec).Install());
    const std::string unit = ReadFile(desk::agentUnitPath());
    for (const char* line :
         {"PartOf=graphical-session.target\n", "After=graphical-session.target\n",
          "WantedBy=graphical-session.target\n", "Environment=ZELMORAN_SUPERVISED=1\n",
          "Restart=on-failure\n", "StandardError=append:"}) {
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    }
    struct stat st {};
    ASSERT_EQ(::stat(desk::agentUnitPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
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
        {"newline in log", "usr", "st\nate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempHome home;
        const std::string program = installAt(home / c.folder);
        std::optional<EnvVar> state;
        if (c.state) state.emplace("XDG_STATE_HOME", home / *c.state);
        Recorder rec;
        auto r = agentFor(program, rec).Install();
        EXPECT_FALSE(r);
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_TRUE(rec.calls.empty());
    }
}

TEST(LaunchAgent, InstalledOnlyWhenTheUnitNamesAnExistingProgram) {
    TempHome home;
    const std::string program = installAt(home / "usr");
    EXPECT_FALSE(desk::launchAgent{}.Installed());  // no file
    Recorder rec;
    ASSERT_TRUE(agentFor(program, rec).Install());
    EXPECT_TRUE(desk::launchAgent{}.Installed());
    const std::string unit = ReadFile(desk::agentUnitPath());

    struct Case {
        const char* what;
        std::string text;
        bool installed;
    } cases[] = {
        {"as written", unit, true},
        {"garbage", "\x01\x02 not a unit at all", false},
        {"empty", "", false},
        {"no ExecStart", "[Service]\nRestart=on-failure\n", false},
        {"unclosed quote", "[Service]\nExecStart=\"" + program + "\n", false},
        {"lone percent", "[Service]\nExecStart=\"/usr/b%in/x\" -serve\n", false},
        {"missing program", "[Service]\nExecStart=\"" + program + ".gone\" -serve\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(desk::agentUnitPath(), c.text);
        EXPECT_EQ(desk::launchAgent{}.Installed(), c.installed);
    }

    WriteFile(desk::agentUnitPath(), unit);
    fs::remove(program);  // the program deleted after installing
    EXPECT_FALSE(desk::launchAgent{}.Installed());
}

TEST(LaunchAgent, SystemctlCalls) {
    TempHome home;
    const std::string program = installAt(home / "usr");
    EnvVar flag("ZELMORAN_SUPERVISED", std::nullopt);
    EnvVar invocation("INVOCATION_ID", std::nullopt);
    using Calls = std::vector<std::vector<std::string>>;
    const Calls install = {systemctl({"import-environment", "DISPLAY", "XAUTHORITY"}),
                           systemctl({"daemon-reload"}), systemctl({"disable", "--now", kUnit}),
                           systemctl({"enable", "--now", kUnit})};

    {
        Recorder rec;
        rec.failing = {"systemctl --user disable"};  // not known yet: ignored
        ASSERT_TRUE(agentFor(program, rec).Set(true));
        EXPECT_EQ(rec.calls, install);
    }
    {
        Recorder rec;
        rec.failing = {"systemctl --user enable"};
        auto r = agentFor(program, rec).Install();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Message(),
                  "systemd не взял службу: systemctl: exit status 1 (Failed to connect to bus) "
                  "(enable --now " +
                      kUnit + ")");
        EXPECT_EQ(rec.calls, install);
        EXPECT_TRUE(desk::launchAgent{}.Installed());  // the file stays
    }
    {
        Recorder rec;
        rec.failing = {"systemctl --user import-environment"};
        EXPECT_FALSE(agentFor(program, rec).Install());
        EXPECT_EQ(rec.calls, (Calls{install[0]}));
    }
    {
        // From inside the service the file is rewritten and systemd left alone.
        EnvVar supervised("ZELMORAN_SUPERVISED", "1");
        fs::remove(desk::agentUnitPath());
        Recorder rec;
        ASSERT_TRUE(agentFor(program, rec).Install());
        EXPECT_TRUE(rec.calls.empty());
        EXPECT_TRUE(fs::exists(desk::agentUnitPath()));
    }
    const Calls uninstall = {systemctl({"disable", "--now", kUnit}), systemctl({"daemon-reload"})};
    for (bool present : {true, false}) {
        SCOPED_TRACE(present ? "with a unit" : "without a unit");
        Recorder rec;
        rec.failing = {"systemctl --user"};  // every failure is ignored
        ASSERT_TRUE(agentFor(program, rec).Set(false));
        EXPECT_EQ(rec.calls, uninstall);
        EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
        EXPECT_FALSE(desk::launchAgent{}.Installed());
    }
}

TEST(LaunchAgent, OnlyAnInstalledRunningProgramIsRegistered) {
    TempHome home;
    const std::string installed = installAt(home / "usr");

    // The test's own executable lies in the build folder, not in <prefix>/bin.
    Recorder rec;
    desk::launchAgent a;
    a.Run = rec.func();
    auto r = a.Install();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find("<prefix>/bin"), std::string::npos);
    EXPECT_FALSE(fs::exists(desk::agentUnitPath()));
    EXPECT_TRUE(rec.calls.empty());

    fs::create_directories(home / "nodesk/bin");
    fs::create_symlink(self(), home / "nodesk/bin/zelmoran");
    fs::create_directories(home / "usr/sbin");
    fs::create_symlink(self(), home / "usr/sbin/zelmoran");
    WriteFile(home / "usr/bin/zelmoran-copy", "#!/bin/sh\n");  // another file

    struct Case {
        std::string path;
        bool ok;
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
        ASSERT_EQ(got.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(*got, c.path);
        } else {
            EXPECT_NE(got.error().Message().find(c.says), std::string::npos)
                << got.error().Message();
        }
    }
    EXPECT_FALSE(desk::translocated(self()));
    EXPECT_TRUE(desk::translocated(home / "usr/bin/zelmoran-copy"));
    EXPECT_TRUE(desk::translocated(self() + " (deleted)"));
}

TEST(LaunchAgent, Supervised) {
    TempDir dir;
    const std::string ours = dir / "ours", other = dir / "other", v1 = dir / "v1";
    WriteFile(ours, "0::/user.slice/user-1000.slice/user@1000.service/app.slice/" + kUnit + "\n");
    WriteFile(other, "0::/user.slice/user-1000.slice/session-2.scope\n");
    WriteFile(v1, "12:pids:/user.slice\n1:name=systemd:/user.slice/user@1000.service/" + kUnit +
                      "\n0::/user.slice/user@1000.service/" + kUnit + "\n");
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
        EXPECT_EQ(desk::supervisedIn(c.cgroup), c.supervised);
    }
}

}  // namespace
