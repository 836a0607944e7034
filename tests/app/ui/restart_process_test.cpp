// The assistant's Restart in the real program: on a first start (temporary
// HOME, no password) the assistant opens by itself; Next twice reaches the
// permissions page, Restart ends the program with 0, and a new process of
// the same program, with the same (no) arguments, maps its window once the
// old one has gone. Run on an X
// server of the test's own, in a network namespace of its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/zmproc.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

class RestartProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(server.ok());
        display = server.name();
    }
    void TearDown() override {
        if (relaunched > 0) ::kill(relaunched, SIGKILL);  // not our child: nothing to reap
    }

    std::string x(const std::string& args) {
        return testing_support::ShellOutput("DISPLAY=" + display + " timeout 120 xdotool " + args +
                                            " 2>/dev/null");
    }

    testing_support::Xvfb server;
    std::string display;
    testing_support::TempDir home;
    pid_t relaunched = -1;
};

TEST_F(RestartProcess, RestartEndsWithZeroAndTheProgramComesBack) {
    const std::string line = "ip link set lo up && exec \"$0\" 2>&1";
    auto p = std::make_unique<apptest::ZmProc>(
        "/usr/bin/unshare", std::vector<std::string>{"-n", "sh", "-c", line, ZELMORAN},
        apptest::EnvSet{{"DISPLAY", display},
                        {"HOME", home.path()},
                        {"XDG_CONFIG_HOME", home / ".config"},
                        {"XDG_STATE_HOME", home / ".local/state"},
                        {"XDG_RUNTIME_DIR", home.path()},
                        {"LANG", "en_US.UTF-8"}});
    const std::string pid = std::to_string(p->pid());
    const std::string wiz =
        x("search --sync --all --onlyvisible --pid " + pid + " --name '^Zelmoran setup$'");
    if (wiz.empty() || wiz.find('\n') != std::string::npos) {
        ::kill(p->pid(), SIGKILL);
        FAIL() << "no assistant window (" << wiz << "); the program wrote:\n" << p->Wait().Out;
    }
    // Next sits in the bottom right corner, 20 px in from both edges.
    const std::string geo = x("getwindowgeometry --shell " + wiz);
    const auto value = [&](const std::string& key) {
        const auto at = geo.find(key + "=");
        return at == std::string::npos ? 0 : std::atoi(geo.c_str() + at + key.size() + 1);
    };
    const int w = value("WIDTH"), h = value("HEIGHT");
    ASSERT_GT(w, 100) << geo;
    const std::string next = std::to_string(w - 55) + " " + std::to_string(h - 32);
    // Place page (a build tree is no installed place), password page, then
    // the permissions page, where Tab from Next reaches Restart, the one
    // button of the page that is shown.
    x("windowfocus --sync " + wiz + " mousemove --window " + wiz + " " + next + " click 1");
    x("mousemove --window " + wiz + " " + next + " click 1");
    x("windowfocus --sync " + wiz + " key --clearmodifiers Tab space");

    const bool ended = p->ExitsWithin(std::chrono::seconds(120));
    if (!ended) ::kill(p->pid(), SIGKILL);
    const apptest::Ran r = p->Wait();
    ASSERT_TRUE(ended) << r.Out;
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Мастер: перезапуск по просьбе человека"), std::string::npos) << r.Out;

    // The new process: its main window, from another process ID.
    const std::string win = x("search --sync --all --onlyvisible --name '^Zelmoran$'");
    ASSERT_FALSE(win.empty());
    const std::string first = win.substr(0, win.find('\n'));
    relaunched = std::atoi(x("getwindowpid " + first).c_str());
    ASSERT_GT(relaunched, 0);
    EXPECT_NE(relaunched, p->pid());
    // Started from a terminal without arguments, it comes back the same way:
    // the window application, not the login service.
    const std::string cmdline =
        testing_support::ReadFile("/proc/" + std::to_string(relaunched) + "/cmdline");
    EXPECT_EQ(cmdline, std::filesystem::canonical(ZELMORAN).string() + '\0');
}

}  // namespace
