// The real program on an X server of the test's own (no other test's window
// or keys in its way), each run in a network namespace of its own (ports and
// discovery stay private) with a temporary HOME: the window application maps
// its window without the libraries it opens at their first use and, with no
// tray on a bare X server to bring a hidden window back, Ctrl+Q ends it;
// host mode alone maps none.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/zmproc.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
const auto& run = testing_support::ShellOutput;

class WindowProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(server.ok());
        display = server.name();
        testing_support::WriteFile(home / "keep", "");
    }

    // zelmoran with args in a new network namespace with loopback up; its
    // log (standard error) joins standard output.
    std::unique_ptr<apptest::ZmProc> start(const std::vector<std::string>& args,
                                           const std::string& runtime = "") {
        std::string line = "ip link set lo up && exec \"$0\"";
        for (std::size_t i = 0; i < args.size(); ++i)
            line += " \"$" + std::to_string(i + 1) + "\"";
        line += " 2>&1";
        std::vector<std::string> all = {"-n", "sh", "-c", line, ZELMORAN};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<apptest::ZmProc>(
            "/usr/bin/unshare", all,
            apptest::EnvSet{{"DISPLAY", display},
                            {"HOME", home.path()},
                            {"XDG_CONFIG_HOME", home / ".config"},
                            {"XDG_STATE_HOME", home / ".local/state"},
                            {"XDG_RUNTIME_DIR", runtime.empty() ? home.path() : runtime},
                            {"LANG", "en_US.UTF-8"}});
    }

    // The visible windows of process pid titled "Zelmoran", waiting for one
    // when wait is set.
    std::string windows(pid_t pid, bool wait) {
        return testing_support::SearchWindows(
            display, "--all --onlyvisible --pid " + std::to_string(pid) + " --name '^Zelmoran$'",
            std::chrono::seconds(wait ? 120 : 0));
    }

    testing_support::Xvfb server;
    std::string display;
    testing_support::TempDir home;
};

TEST_F(WindowProcess, TheWindowMapsAndCtrlQWithoutATrayEndsIt) {
    auto p = start({});
    const std::string win = windows(p->pid(), true);
    if (win.empty()) {
        // What the program said tells why no window came.
        ::kill(p->pid(), SIGKILL);
        FAIL() << "no window mapped; the program wrote:\n" << p->Wait().Out;
    }
    ASSERT_EQ(win.find('\n'), std::string::npos) << win;  // one window
    // What the program opens at its first use is not in a window just shown:
    // the sound server's library, the video codecs, no image format plugin
    // (the window's own icons are read without them), and no network library
    // of Qt's at all.
    const std::string maps =
        testing_support::ReadFile("/proc/" + std::to_string(p->pid()) + "/maps");
    for (const char* lib : {"libpulse", "libavcodec", "/imageformats/", "libQt6Network"})
        EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
    // The key goes again while the program runs: a window just mapped may
    // take its focus a moment after xdotool has given it.
    bool ended = false;
    for (int i = 0; i < 12 && !ended; ++i) {
        run("DISPLAY=" + display + " timeout 10 xdotool windowfocus --sync " + win +
            " key --clearmodifiers ctrl+q");
        ended = p->ExitsWithin(std::chrono::seconds(5));
    }
    if (!ended) ::kill(p->pid(), SIGKILL);
    const apptest::Ran r = p->Wait();
    ASSERT_TRUE(ended) << r.Out;
    EXPECT_EQ(r.Signal, 0);
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_EQ(r.Out.find("Пришёл сигнал"), std::string::npos) << r.Out;  // no terminate needed
}

TEST_F(WindowProcess, HostModeAloneMapsNoWindow) {
    auto p = start({"-serve"});
    // Once a service listens, start-up is past the point where a window
    // would have been made.
    ASSERT_TRUE(p->ReadOutUntil("слушает TCP-порт"));
    EXPECT_EQ(windows(p->pid(), false), "");
    ::kill(p->pid(), SIGTERM);
    const apptest::Ran r = p->Wait();
    EXPECT_EQ(r.Code, 0) << r.Out;
}

// The X server going away ends the window application with its host mode,
// with 1 at once and a line naming the display: the serving threads are not
// left running while the process's static objects are destroyed (under the
// sanitizers such a race shows as a report; a crash shows as a signal). The
// login service waits for the display instead (lostdisplay_e2e_test).
TEST_F(WindowProcess, TheWindowApplicationEndsWithOneWhenItsXServerGoes) {
    testing_support::Xvfb own;
    ASSERT_TRUE(own.ok());
    display = own.name();
    auto p = start({});
    if (!p->ReadOutUntil("слушает TCP-порт")) {
        const apptest::Ran r = p->Wait();
        FAIL() << "no service listens; the program ended with code " << r.Code << ", signal "
               << r.Signal << ", and wrote:\n"
               << r.Out;
    }
    ASSERT_NE(windows(p->pid(), true), "") << apptest::Fate(*p);
    ::kill(own.pid(), SIGKILL);
    const bool ended = p->ExitsWithin(std::chrono::seconds(60));
    if (!ended) ::kill(p->pid(), SIGKILL);
    const apptest::Ran r = p->Wait();
    ASSERT_TRUE(ended) << r.Out;
    EXPECT_EQ(r.Signal, 0) << r.Out;
    EXPECT_EQ(r.Code, 1) << r.Out;
    EXPECT_NE(r.Out.find("Дисплей X \"" + display + "\" пропал"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("Sanitizer"), std::string::npos) << r.Out;
    EXPECT_EQ(r.Out.find("runtime error"), std::string::npos) << r.Out;
}

// One instance per configuration folder: a second start of either kind logs
// the first's process ID and ends with 0; once the first is killed, the next
// start is the instance.
TEST_F(WindowProcess, ASecondStartLeavesItToTheFirstUntilTheFirstIsGone) {
    auto first = start({});
    ASSERT_FALSE(windows(first->pid(), true).empty()) << apptest::Fate(*first);
    const std::string line = "Zelmoran уже работает (процесс " + std::to_string(first->pid()) + ")";
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"-serve"}}) {
        SCOPED_TRACE(args.empty() ? "window" : args[0]);
        auto again = start(args);
        const bool ended = again->ExitsWithin(std::chrono::seconds(60));
        if (!ended) ::kill(again->pid(), SIGKILL);
        const apptest::Ran r = again->Wait();
        ASSERT_TRUE(ended) << r.Out;
        EXPECT_EQ(r.Code, 0) << r.Out;
        EXPECT_NE(r.Out.find(line), std::string::npos) << r.Out;
    }
    ::kill(first->pid(), SIGKILL);
    (void)first->Wait();

    auto next = start({"-serve"});
    ASSERT_TRUE(next->ReadOutUntil("слушает TCP-порт"));
    ::kill(next->pid(), SIGTERM);
    const apptest::Ran r = next->Wait();
    EXPECT_EQ(r.Code, 0) << r.Out;
}

// The window's wake-up socket cannot be made (its name would be too long
// for a Unix socket): the instance says why, and a second start, which
// cannot bring that window forward, does not claim it did.
TEST_F(WindowProcess, ASecondStartThatCannotWakeTheFirstSaysSo) {
    const std::string runtime = home / std::string(110, 'r');
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    auto first = start({}, runtime);
    ASSERT_FALSE(windows(first->pid(), true).empty()) << apptest::Fate(*first);
    auto again = start({}, runtime);
    const bool ended = again->ExitsWithin(std::chrono::seconds(60));
    if (!ended) ::kill(again->pid(), SIGKILL);
    const apptest::Ran r = again->Wait();
    ASSERT_TRUE(ended) << r.Out;
    EXPECT_EQ(r.Code, 0) << r.Out;
    EXPECT_NE(r.Out.find("Zelmoran уже работает (процесс " + std::to_string(first->pid()) +
                         "), но его окно не показать: "),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("показываю его окно"), std::string::npos) << r.Out;

    ::kill(first->pid(), SIGTERM);
    const bool firstEnded = first->ExitsWithin(std::chrono::seconds(60));
    if (!firstEnded) ::kill(first->pid(), SIGKILL);
    const apptest::Ran f = first->Wait();
    EXPECT_NE(f.Out.find("Второй запуск не покажет это окно: сокет активации не создан: имя "
                         "сокета " +
                         runtime + "/zelmoran-"),
              std::string::npos)
        << f.Out;
}

// This computer's key cannot be made (the settings file is not JSON, and it
// is kept as it is): the window application and the login service each end
// with 1 and their own line.
TEST_F(WindowProcess, AStartWithoutAKeySaysHowItStopped) {
    fs::create_directories(home / ".config/Zelmoran");
    testing_support::WriteFile(home / ".config/Zelmoran/zelmoran.json", "{\"name\": \"half");
    struct Case {
        std::vector<std::string> args;
        std::string says, never;
    } cases[] = {
        {{}, "Программа не поднялась: ключ компьютера не создался: ", "Сервер остановился"},
        {{"-serve"}, "Сервер остановился: ключ компьютера не создался: ", "Программа не поднялась"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "window" : c.args[0]);
        auto p = start(c.args);
        const bool ended = p->ExitsWithin(std::chrono::seconds(60));
        if (!ended) ::kill(p->pid(), SIGKILL);
        const apptest::Ran r = p->Wait();
        ASSERT_TRUE(ended) << r.Out;
        EXPECT_EQ(r.Signal, 0) << r.Out;
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Out.find(c.says), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find(c.never), std::string::npos) << r.Out;
    }
}

}  // namespace
