// The assistant's Restart in the real program, installed in a temporary HOME
// (so that every start, the relaunched ones too, writes its output to the
// log file), on an X server of the test's own, in a network namespace of
// its own:
// - the window application: on a first start (no password) the assistant
//   opens by itself; Next twice reaches the permissions page, Restart ends
//   the program with 0, and a new process of the same program, with the same
//   (no) arguments, maps its window once the old one has gone;
// - the login service, woken to show its window (and the assistant, due):
//   Restart ends it with 0, and it comes back as the login service (-serve)
//   with its window and the assistant shown, and leaves no note behind for a
//   later start. Under the user manager (the service in a control group of
//   the unit's name; systemctl is a script that restarts the unit's command)
//   and, started by the autostart entry, through the relaunch shell.
// The test is a subreaper: the program the old process left behind becomes
// its child once the old one has ended, so a failure tells whether it
// started and how it ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "app/zmproc.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/usermanager.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kUnit = "com.brasken.zelmoran.mac.service";

const auto& quote = testing_support::ShellQuote;

// The process's command line with its arguments joined by spaces.
std::string cmdline(pid_t pid) {
    std::string s = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    for (char& c : s)
        if (c == '\0') c = ' ';
    return s;
}

class RestartProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(server.ok());
        display = server.name();
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // Installed: <prefix>/bin/zelmoran beside its desktop entry.
        fs::create_directories(home / "prefix/bin");
        fs::create_directories(home / "prefix/share/applications");
        testing_support::WriteFile(home / "prefix/share/applications/zelmoran.desktop",
                                   "[Desktop Entry]\n");
        std::error_code ec;
        fs::create_hard_link(ZELMORAN, program, ec);
        if (ec) fs::copy_file(ZELMORAN, program);
        ::chmod(program.c_str(), 0755);
    }
    void TearDown() override {
        if (relaunched > 0) {
            ::kill(relaunched, SIGKILL);
            ::waitpid(relaunched, nullptr, 0);
        }
        for (auto it = groups.rbegin(); it != groups.rend(); ++it)
            ::rmdir(it->c_str());
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

    apptest::EnvSet env() {
        return {{"DISPLAY", display},
                {"HOME", home.path()},
                {"XDG_CONFIG_HOME", home / ".config"},
                {"XDG_STATE_HOME", home / ".local/state"},
                {"XDG_RUNTIME_DIR", home.path()},
                {"LANG", "en_US.UTF-8"}};
    }

    // The installed program with args in a new network namespace with
    // loopback up, first moved into the control group at group when one is
    // given.
    std::unique_ptr<apptest::ZmProc> start(const std::vector<std::string>& args,
                                           const apptest::EnvSet& set,
                                           const std::string& group = "") {
        std::string line = "ip link set lo up && exec \"$0\"";
        if (!group.empty()) line = "echo $$ >" + quote(group + "/cgroup.procs") + " && " + line;
        for (std::size_t i = 0; i < args.size(); ++i)
            line += " \"$" + std::to_string(i + 1) + "\"";
        line += " 2>&1";
        std::vector<std::string> all = {"-n", "sh", "-c", line, program};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<apptest::ZmProc>("/usr/bin/unshare", all, set);
    }

    std::string x(const std::string& args) {
        return testing_support::ShellOutput("DISPLAY=" + display + " timeout 120 xdotool " + args +
                                            " 2>/dev/null");
    }

    // The visible windows of process pid with exactly the title, waited for.
    std::string windows(pid_t pid, const std::string& title) {
        return testing_support::SearchWindows(
            display,
            "--all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title + "$'", 120s);
    }

    std::string log() {
        return testing_support::ReadFile(home / ".local/state/Zelmoran/Zelmoran.log");
    }

    // Presses Restart in the assistant of process pid; "" when done, else
    // what went wrong.
    std::string restartFromTheAssistant(pid_t pid) {
        const std::string wiz = windows(pid, "Zelmoran setup");
        if (wiz.empty() || wiz.find('\n') != std::string::npos)
            return "no assistant window (" + wiz + ")";
        // Next sits in the bottom right corner, 20 px in from both edges.
        const std::string geo = x("getwindowgeometry --shell " + wiz);
        const auto value = [&](const std::string& key) {
            const auto at = geo.find(key + "=");
            return at == std::string::npos ? 0 : std::atoi(geo.c_str() + at + key.size() + 1);
        };
        const int w = value("WIDTH"), h = value("HEIGHT");
        if (w <= 100) return "no geometry of the assistant: " + geo;
        const std::string next = std::to_string(w - 55) + " " + std::to_string(h - 32);
        // Place page (no installed place of the system's), password page,
        // then the permissions page, where Tab from Next reaches Restart, the
        // one button of the page that is shown.
        x("windowfocus --sync " + wiz + " mousemove --window " + wiz + " " + next + " click 1");
        x("mousemove --window " + wiz + " " + next + " click 1");
        x("windowfocus --sync " + wiz + " key --clearmodifiers Tab space");
        return "";
    }

    // Presses Restart in the assistant of p, which then ends with 0.
    void restartEndsWithZero(apptest::ZmProc& p) {
        const std::string trouble = restartFromTheAssistant(p.pid());
        const bool ended = trouble.empty() && p.ExitsWithin(120s);
        if (!ended) ::kill(p.pid(), SIGKILL);
        const apptest::Ran r = p.Wait();
        ASSERT_TRUE(ended) << trouble << "; the log:\n" << log();
        EXPECT_EQ(r.Signal, 0);
        EXPECT_EQ(r.Code, 0) << log();
    }

    // The program (or, before it starts it, the relaunch shell) that an old
    // process left behind and this test inherited; -1 when there is none.
    pid_t leftBehind() {
        const std::string self = std::to_string(::getpid());
        for (const auto& e : fs::directory_iterator("/proc")) {
            const std::string name = e.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const std::string stat = testing_support::ReadFile(e.path() / "stat");
            // "pid (comm) state ppid ..."
            const auto close = stat.rfind(')');
            const auto open = stat.find('(');
            if (close == std::string::npos || open == std::string::npos) continue;
            const std::string comm = stat.substr(open + 1, close - open - 1);
            const std::string rest = stat.substr(close + 2);
            const std::string ppid = rest.substr(2, rest.find(' ', 2) - 2);
            if (ppid != self) continue;
            if (comm == "zelmoran" ||
                cmdline(std::stoi(name)).find("zelmoran-restart") != std::string::npos)
                return std::stoi(name);
        }
        return -1;
    }

    // Waits for the program an old process left behind.
    void awaitRelaunched() {
        apptest::WaitUntil([&] { return (relaunched = leftBehind()) > 0; }, 60s);
    }

    // What became of the relaunched program, and the log.
    std::string fate() {
        std::string s = "\nthe relaunched program: ";
        if (relaunched <= 0) {
            s += "none: the old process left no program behind";
        } else {
            int status = 0;
            const std::string which = "process " + std::to_string(relaunched);
            if (::waitpid(relaunched, &status, WNOHANG) == relaunched) {
                relaunched = -1;
                s += which + " ended: " +
                     (WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                        : "signal " + std::to_string(WTERMSIG(status)));
            } else {
                s += which + " runs: " + cmdline(relaunched) + "; its visible windows: [" +
                     testing_support::SearchWindows(
                         display,
                         "--onlyvisible --pid " + std::to_string(relaunched) + " --name .") +
                     "]";
            }
        }
        return s + "\nthe log file:\n" + log();
    }

    // A control group named as the unit, for processes that are to run as
    // the service; "" when none can be made here.
    std::string unitGroup() {
        for (const std::string root :
             {"/sys/fs/cgroup/unified", "/sys/fs/cgroup/systemd", "/sys/fs/cgroup"}) {
            if (!fs::exists(root + "/cgroup.procs")) continue;
            const std::string parent = root + "/zm-restart-test-" + std::to_string(::getpid());
            const std::string group = parent + "/" + kUnit;
            if (::mkdir(parent.c_str(), 0755) != 0) continue;
            groups.push_back(parent);
            if (::mkdir(group.c_str(), 0755) != 0) continue;
            groups.push_back(group);
            return group;
        }
        return "";
    }

    testing_support::Xvfb server;
    std::string display;
    testing_support::TempDir home;
    const std::string program = home / "prefix/bin/zelmoran";
    pid_t relaunched = -1;
    std::vector<std::string> groups;  // made here, removed at the end
};

TEST_F(RestartProcess, RestartEndsWithZeroAndTheProgramComesBack) {
    auto p = start({}, env());
    ASSERT_NO_FATAL_FAILURE(restartEndsWithZero(*p));
    EXPECT_NE(log().find("Мастер: перезапуск по просьбе человека"), std::string::npos) << log();

    // The new process: its main window.
    awaitRelaunched();
    ASSERT_GT(relaunched, 0) << fate();
    EXPECT_NE(relaunched, p->pid());
    ASSERT_FALSE(windows(relaunched, "Zelmoran").empty()) << "no main window" << fate();
    // Started from a terminal without arguments, it comes back the same way:
    // the window application, not the login service.
    EXPECT_EQ(testing_support::ReadFile("/proc/" + std::to_string(relaunched) + "/cmdline"),
              program + '\0');
}

// The login service restarted from its assistant shows its window again,
// and weighs the assistant as a shown start does (it is due here, so it
// opens); it stays the service, and no note is left for a later start.
TEST_F(RestartProcess, TheLoginServiceComesBackWithItsWindow) {
    const testing_support::FakeUserManager manager(home / "run");
    ASSERT_TRUE(manager.ok());
    // systemctl as the user manager answers the service: a restart ends the
    // unit's process and starts its command again (in its group, with its
    // environment, its output appended to the log file); is-enabled says
    // "disabled"; the rest does nothing.
    fs::create_directories(home / "bin");
    const std::string calls = home / "systemctl.calls";
    testing_support::WriteFile(
        home / "bin/systemctl",
        "#!/bin/sh\n"
        "echo \"$*\" >>" +
            quote(calls) +
            "\n"
            "case \"$*\" in\n"
            "*\" restart \"*)\n"
            "    old=$PPID\n"
            "    (kill -TERM \"$old\"; while kill -0 \"$old\" 2>/dev/null; do sleep 0.2; done\n"
            "     exec " +
            quote(program) + " -serve) </dev/null >>" +
            quote(home / ".local/state/Zelmoran/Zelmoran.log") +
            " 2>&1 &\n"
            "    ;;\n"
            "*is-enabled*) echo disabled; exit 1 ;;\n"
            "esac\n"
            "exit 0\n");
    ::chmod((home / "bin/systemctl").c_str(), 0755);
    const char* path = std::getenv("PATH");
    const std::string searched = home / "bin:" + (path != nullptr ? path : "/usr/bin:/bin");

    struct Case {
        const char* name;
        bool underManager;
    } cases[] = {{"under the user manager", true}, {"started by the autostart entry", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string group;
        apptest::EnvSet set = env();
        set["XDG_RUNTIME_DIR"] = home / "run";
        set["PATH"] = searched;
        if (c.underManager) {
            group = unitGroup();
            if (group.empty()) {
                std::cout << "no control group can be made here: the user manager's way is "
                             "not tried\n";
                continue;
            }
            set["ZELMORAN_SUPERVISED"] = "1";
        }
        testing_support::WriteFile(calls, "");
        const std::size_t logged = log().size();
        auto service = start({"-serve"}, set, group);
        ASSERT_TRUE(apptest::WaitUntil(
            [&] {
                return log().find("слушает TCP-порт", logged) != std::string::npos ||
                       service->ExitsWithin(0ms);
            },
            120s))
            << log();
        if (c.underManager) {
            const std::string groups =
                testing_support::ReadFile("/proc/" + std::to_string(service->pid()) + "/cgroup");
            ASSERT_NE(groups.find(std::string("/") + kUnit + "\n"), std::string::npos) << groups;
        }
        // A start of the window application wakes it: its window, and the
        // assistant that is due.
        apptest::EnvSet byHand = set;
        byHand.erase("ZELMORAN_SUPERVISED");
        auto second = start({}, byHand);
        const bool woke = second->ExitsWithin(120s);
        if (!woke) ::kill(second->pid(), SIGKILL);
        const apptest::Ran w = second->Wait();
        ASSERT_TRUE(woke) << log();
        ASSERT_EQ(w.Code, 0) << log();
        ASSERT_NO_FATAL_FAILURE(restartEndsWithZero(*service));

        awaitRelaunched();
        ASSERT_GT(relaunched, 0) << fate();
        ASSERT_FALSE(windows(relaunched, "Zelmoran").empty()) << "no main window" << fate();
        EXPECT_FALSE(windows(relaunched, "Zelmoran setup").empty()) << "no assistant" << fate();
        EXPECT_EQ(testing_support::ReadFile("/proc/" + std::to_string(relaunched) + "/cmdline"),
                  program + '\0' + "-serve" + '\0');
        EXPECT_FALSE(fs::exists(home / ".config/Zelmoran/restart.show"));
        const std::string asked = testing_support::ReadFile(calls);
        EXPECT_EQ(asked.find(std::string("--user --no-block restart ") + kUnit + "\n") !=
                      std::string::npos,
                  c.underManager)
            << asked;

        ::kill(relaunched, SIGKILL);
        ::waitpid(relaunched, nullptr, 0);
        relaunched = -1;
    }
}

}  // namespace
