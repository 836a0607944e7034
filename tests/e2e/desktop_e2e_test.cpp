// The program on a desktop, as whole processes on an X server of the test's
// own, each run in a network namespace of its own (the fixed ports stay
// private to the test) with a temporary HOME:
// - the login service (-serve) is the application run hidden: a start of the
//   window application wakes it and ends with 0, the woken instance shows its
//   main window, and on a desktop without a tray Ctrl+Q ends it; with a tray
//   the tray menu's Quit ends it, and the program menu's Quit only hides the
//   window, which without a tray ends the program;
// - a DISPLAY naming no X server is one line and exit code 1;
// - the installed copy started from a terminal prints why a connection
//   failed there, and started without one writes it to the log file.
// Pictures of the woken main window, in English and Russian, go to screens/
// of the build folder.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/zmproc.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const auto& run = testing_support::ShellOutput;

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
    return apptest::WaitUntil(cond, limit);
}

const auto& quote = testing_support::ShellQuote;

class DesktopE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
        ASSERT_TRUE(server.ok());
        display = server.name();
        fs::create_directories(home / "run");
        ::chmod((home / "run").c_str(), 0700);
    }

    apptest::EnvSet env(const std::string& lang = "en_US.UTF-8") {
        return {{"DISPLAY", display},
                {"HOME", home.path()},
                {"XDG_CONFIG_HOME", home / ".config"},
                {"XDG_STATE_HOME", home / ".local/state"},
                {"XDG_RUNTIME_DIR", home / "run"},
                {"QT_QPA_PLATFORM", "xcb"},
                {"LANGUAGE", std::nullopt},
                {"LC_ALL", std::nullopt},
                {"LANG", lang}};
    }

    // program with args in a new network namespace with loopback up; its
    // log (standard error) joins standard output.
    std::unique_ptr<apptest::ZmProc> start(const std::vector<std::string>& args,
                                           const std::string& lang = "en_US.UTF-8",
                                           const std::string& program = ZELMORAN) {
        std::string line = "ip link set lo up && exec \"$0\"";
        for (std::size_t i = 0; i < args.size(); ++i)
            line += " \"$" + std::to_string(i + 1) + "\"";
        line += " 2>&1";
        std::vector<std::string> all = {"-n", "sh", "-c", line, program};
        all.insert(all.end(), args.begin(), args.end());
        return std::make_unique<apptest::ZmProc>("/usr/bin/unshare", all, env(lang));
    }

    std::string xdo(const std::string& args, int limitSeconds = 30) {
        return run("DISPLAY=" + display + " timeout " + std::to_string(limitSeconds) + " xdotool " +
                   args + " 2>/dev/null");
    }

    // The windows xdotool search finds with args, waiting up to wait for one.
    std::string search(const std::string& args, std::chrono::seconds wait = 0s) {
        return testing_support::SearchWindows(display, args, wait);
    }

    // The visible windows of process pid titled "Zelmoran", waiting for one
    // when wait is set.
    std::string mainWindows(pid_t pid, bool wait) {
        return search("--all --onlyvisible --pid " + std::to_string(pid) + " --name '^Zelmoran$'",
                      wait ? 120s : 0s);
    }

    // Whether the command port answers inside the namespace of process pid.
    bool hostAnswers(pid_t pid) {
        const std::string out =
            run("nsenter -t " + std::to_string(pid) +
                " -n bash -c 'exec 3<>/dev/tcp/127.0.0.1/8889 && echo open' 2>/dev/null");
        return out.find("open") != std::string::npos;
    }

    bool savePNG(const std::string& path, unsigned long win) {
        std::istringstream in(xdo("getwindowgeometry --shell " + std::to_string(win)));
        int x = 0, y = 0, w = 0, h = 0;
        std::string l;
        while (std::getline(in, l)) {
            const auto eq = l.find('=');
            if (eq == std::string::npos) continue;
            const int v = std::atoi(l.c_str() + eq + 1);
            const std::string k = l.substr(0, eq);
            if (k == "X") x = v;
            if (k == "Y") y = v;
            if (k == "WIDTH") w = v;
            if (k == "HEIGHT") h = v;
        }
        if (w <= 0 || h <= 0) return false;
        grabtest::XClient xc(display);
        if (!xc.ok()) return false;
        const std::vector<std::uint8_t> px = xc.Get({x, y, x + w, y + h});
        if (px.size() != static_cast<std::size_t>(w) * h * 4) return false;
        ::mkdir(SCREENS_DIR, 0755);
        png_image img{};
        img.version = PNG_IMAGE_VERSION;
        img.width = static_cast<png_uint_32>(w);
        img.height = static_cast<png_uint_32>(h);
        img.format = PNG_FORMAT_BGRA;
        return png_image_write_to_file(&img, path.c_str(), 0, px.data(), 0, nullptr) != 0;
    }

    testing_support::Xvfb server{{}, "1280x800x24"};
    std::string display;
    testing_support::TempDir home;
};

// -serve shows nothing; a start of the window application wakes it (that
// start logs the instance's process ID and ends with 0), and the service's
// main window comes up. With no tray on this desktop, nothing would bring
// the window back once hidden: Ctrl+Q ends the service with 0, host mode
// with it.
TEST_F(DesktopE2E, TheLoginServiceWokenShowsItsWindowAndCtrlQEndsItWithoutATray) {
    // The setup assistant passed: nothing opens beside the main window.
    fs::create_directories(home / ".config/Zelmoran");
    testing_support::WriteFile(home / ".config/Zelmoran/wizard.done", "1\n");
    for (const char* lang : {"en_US.UTF-8", "ru_RU.UTF-8"}) {
        SCOPED_TRACE(lang);
        const std::string code = std::string(lang).substr(0, 2);
        auto service = start({"-serve"}, lang);
        ASSERT_TRUE(service->ReadOutUntil("слушает TCP-порт"));
        EXPECT_EQ(mainWindows(service->pid(), false), "");

        auto second = start({}, lang);
        const bool ended = second->ExitsWithin(120s);
        if (!ended) ::kill(second->pid(), SIGKILL);
        const apptest::Ran r2 = second->Wait();
        ASSERT_TRUE(ended) << r2.Out;
        EXPECT_EQ(r2.Code, 0) << r2.Out;
        EXPECT_NE(
            r2.Out.find("Zelmoran уже работает (процесс " + std::to_string(service->pid()) + ")"),
            std::string::npos)
            << r2.Out;

        const std::string win = mainWindows(service->pid(), true);
        ASSERT_FALSE(win.empty()) << "the woken service showed no window"
                                  << apptest::Fate(*service);
        ASSERT_EQ(win.find('\n'), std::string::npos) << win;
        EXPECT_TRUE(hostAnswers(service->pid()));
        // The list is shown at once from the address book, and refreshed.
        std::this_thread::sleep_for(1s);
        EXPECT_TRUE(
            savePNG(std::string(SCREENS_DIR) + "/main-woken-" + code + ".png", std::stoul(win)));

        // Ctrl+Q ends the service; the key goes again while it runs (a
        // window just mapped may take its focus a moment late).
        bool stopped = false;
        for (int i = 0; i < 12 && !stopped; ++i) {
            xdo("windowfocus --sync " + win + " key --clearmodifiers ctrl+q", 10);
            stopped = service->ExitsWithin(5s);
        }
        if (!stopped) ::kill(service->pid(), SIGKILL);
        const apptest::Ran r = service->Wait();
        ASSERT_TRUE(stopped) << r.Out;
        EXPECT_EQ(r.Signal, 0) << r.Out;
        EXPECT_EQ(r.Code, 0) << r.Out;
        EXPECT_EQ(r.Out.find("Пришёл сигнал"), std::string::npos) << r.Out;
    }
}

// With a system tray (trayer, an XEmbed tray as X11 panels have), the
// service shows its item there; the item's menu ends the process with its
// last entry, Quit.
TEST_F(DesktopE2E, TheTraysQuitEndsTheService) {
    if (::access("/usr/bin/trayer", X_OK) != 0) GTEST_SKIP() << "no trayer to act as a system tray";
    apptest::ZmProc tray("/usr/bin/trayer",
                         {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                          "96", "--height", "32"},
                         env());
    ASSERT_FALSE(search("--onlyvisible --pid " + std::to_string(tray.pid()), 60s).empty())
        << "trayer showed no panel";
    auto service = start({"-serve"});
    ASSERT_TRUE(service->ReadOutUntil("слушает TCP-порт"));
    // The item: the one visible window of the hidden service.
    std::string item;
    ASSERT_TRUE(waitFor([&] {
        item = search("--onlyvisible --pid " + std::to_string(service->pid()));
        return !item.empty() && item.find('\n') == std::string::npos;
    })) << "no tray item: "
        << item;
    // A right click opens the item's menu; Up picks its last entry.
    bool ended = false;
    for (int i = 0; i < 6 && !ended; ++i) {
        xdo("mousemove --window " + item + " 8 8 click 3");
        std::this_thread::sleep_for(500ms);
        xdo("key Up Return");
        ended = service->ExitsWithin(10s);
    }
    if (!ended) ::kill(service->pid(), SIGKILL);
    const apptest::Ran r = service->Wait();
    ASSERT_TRUE(ended) << r.Out;
    EXPECT_EQ(r.Signal, 0) << r.Out;
    EXPECT_EQ(r.Code, 0) << r.Out;
    ::kill(tray.pid(), SIGTERM);
    (void)tray.Wait();
}

// The program menu's Quit, its last entry: with a tray it only hides the
// window (the tray's own Quit ends the program); with no tray, where
// nothing the user sees would bring the window back, it ends the program
// with 0.
TEST_F(DesktopE2E, TheProgramMenusQuitEndsItOnlyWithoutATray) {
    fs::create_directories(home / ".config/Zelmoran");
    testing_support::WriteFile(home / ".config/Zelmoran/wizard.done", "1\n");
    for (const bool withTray : {false, true}) {
        SCOPED_TRACE(withTray ? "with a tray" : "without a tray");
        std::unique_ptr<apptest::ZmProc> tray;
        if (withTray) {
            if (::access("/usr/bin/trayer", X_OK) != 0) {
                ADD_FAILURE() << "no trayer to act as a system tray";
                continue;
            }
            tray = std::make_unique<apptest::ZmProc>(
                "/usr/bin/trayer",
                std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype",
                                         "pixel", "--width", "96", "--height", "32"},
                env());
            ASSERT_FALSE(search("--onlyvisible --pid " + std::to_string(tray->pid()), 60s).empty())
                << "trayer showed no panel";
        }
        auto p = start({});
        const std::string win = mainWindows(p->pid(), true);
        ASSERT_FALSE(win.empty()) << "no main window" << apptest::Fate(*p);
        ASSERT_EQ(win.find('\n'), std::string::npos) << win;
        if (withTray) {
            // The tray's item, a second visible window, is up before the
            // menu is looked at.
            ASSERT_TRUE(waitFor([&] {
                return search("--onlyvisible --pid " + std::to_string(p->pid())).find('\n') !=
                       std::string::npos;
            })) << "no tray item";
        }
        // A click on the menu bar's first title opens the program's menu; Up
        // picks its last entry. Both go again while the window is shown and
        // the process runs: a window just mapped may take the click late.
        bool acted = false;
        for (int i = 0; i < 6 && !acted; ++i) {
            xdo("windowfocus --sync " + win + " mousemove --window " + win + " 24 10 click 1", 10);
            std::this_thread::sleep_for(500ms);
            xdo("key Up Return");
            acted = waitFor(
                [&] { return p->ExitsWithin(100ms) || mainWindows(p->pid(), false).empty(); }, 10s);
        }
        EXPECT_TRUE(acted);
        if (withTray) {
            // Hidden, not ended: host mode still answers, and the tray's
            // item stays.
            EXPECT_FALSE(p->ExitsWithin(500ms));
            EXPECT_TRUE(hostAnswers(p->pid()));
            ::kill(p->pid(), SIGTERM);
        }
        const bool ended = p->ExitsWithin(60s);
        if (!ended) ::kill(p->pid(), SIGKILL);
        const apptest::Ran r = p->Wait();
        ASSERT_TRUE(ended) << r.Out;
        EXPECT_EQ(r.Signal, 0) << r.Out;
        EXPECT_EQ(r.Code, 0) << r.Out;
        // Only the run with a tray needed the signal to end.
        EXPECT_EQ(r.Out.find("Пришёл сигнал") != std::string::npos, withTray) << r.Out;
        if (tray) {
            ::kill(tray->pid(), SIGTERM);
            (void)tray->Wait();
        }
    }
}

// A DISPLAY naming no X server: the window application and the console's
// window end with one line naming the display and exit code 1 (not Qt's
// abort); the login service with its start failure and 1.
TEST_F(DesktopE2E, ADeadDisplayIsOneLineAndExitCodeOne) {
    int n = 90;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
           fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        ++n;
    display = ":" + std::to_string(n);
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "Программа не поднялась: на дисплее X \"" + display + "\""},
        {{"-addr", "127.0.0.1"}, "Программа не поднялась: на дисплее X \"" + display + "\""},
        {{"-serve"}, "Сервер остановился: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "window" : c.args[0]);
        auto p = start(c.args);
        const bool ended = p->ExitsWithin(60s);
        if (!ended) ::kill(p->pid(), SIGKILL);
        const apptest::Ran r = p->Wait();
        ASSERT_TRUE(ended) << r.Out;
        EXPECT_EQ(r.Signal, 0) << r.Out;
        EXPECT_EQ(r.Code, 1) << r.Out;
        EXPECT_NE(r.Out.find(c.says), std::string::npos) << r.Out;
        EXPECT_EQ(r.Out.find("Reinstalling"), std::string::npos) << r.Out;
        if (c.args.empty()) {
            EXPECT_EQ(std::count(r.Out.begin(), r.Out.end(), '\n'), 1) << r.Out;
        }
    }
}

// The installed copy (<prefix>/bin/zelmoran beside its desktop entry) asked
// for a picture of a host that wants a password: on a terminal (a pty) it
// prints why there, once; without one it writes that to the log file and
// to its standard error.
TEST_F(DesktopE2E, TheInstalledCopyOnATerminalSaysWhy) {
    if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "no script(1) for a pty";
    const std::string prefix = home / "prefix";
    fs::create_directories(prefix + "/bin");
    fs::create_directories(prefix + "/share/applications");
    testing_support::WriteFile(prefix + "/share/applications/zelmoran.desktop",
                               "[Desktop Entry]\n");
    const std::string installed = prefix + "/bin/zelmoran";
    fs::copy_file(ZELMORAN, installed);
    ::chmod(installed.c_str(), 0755);
    {
        node::HostEnv hostEnv;
        hostEnv.Shared()->UseSettings(home / ".config/Zelmoran/zelmoran.json");
        node::Settings s = hostEnv.Shared()->Settings.Get();
        node::SetPassword(s, "correct horse battery staple");
        ASSERT_TRUE(hostEnv.Shared()->Settings.Save(s));
    }
    // The host in a namespace of its own; the picture runs join it, each
    // with a home of its own (the instance lock is per configuration
    // folder). The terminal run's output is what `script` records.
    auto host = start({"-serve"});
    ASSERT_TRUE(host->ReadOutUntil("Пульт слушает TCP-порт"));
    const std::string viewerHome = home / "viewer";
    fs::create_directories(viewerHome);
    const std::string shot = "XDG_CONFIG_HOME=" + quote(viewerHome + "/.config") +
                             " XDG_STATE_HOME=" + quote(viewerHome + "/.state") + " " +
                             quote(installed) + " -addr 127.0.0.1 -shot " +
                             quote(viewerHome + "/x.png");
    const std::string line = "script -qec " + quote(shot + "; echo \"code=$?\"") + " /dev/null; " +
                             shot + " >" + quote(viewerHome + "/piped.out") +
                             " 2>&1; echo \"piped=$?\"";
    auto p = std::make_unique<apptest::ZmProc>(
        "/usr/bin/nsenter",
        std::vector<std::string>{"-t", std::to_string(host->pid()), "-n", "bash", "-c", line},
        env());
    const bool ended = p->ExitsWithin(120s);
    if (!ended) ::kill(p->pid(), SIGKILL);
    const apptest::Ran r = p->Wait();
    ::kill(host->pid(), SIGTERM);
    const bool hostEnded = host->ExitsWithin(60s);
    if (!hostEnded) ::kill(host->pid(), SIGKILL);
    const apptest::Ran h = host->Wait();
    ASSERT_TRUE(ended) << r.Out << r.Err << "\nthe host wrote:\n" << h.Out;
    EXPECT_TRUE(hostEnded) << h.Out;
    // On the terminal: the reason once, and exit code 1.
    const auto said = r.Out.find("Подключиться не вышло:");
    EXPECT_NE(said, std::string::npos) << r.Out << r.Err;
    EXPECT_EQ(said, r.Out.rfind("Подключиться не вышло:")) << r.Out;
    EXPECT_NE(r.Out.find("code=1"), std::string::npos) << r.Out;
    // Without a terminal: the reason on standard error (here the file that
    // standard output shares, so once), and in the log file.
    EXPECT_NE(r.Out.find("piped=1"), std::string::npos) << r.Out;
    const std::string piped = testing_support::ReadFile(viewerHome + "/piped.out");
    EXPECT_EQ(piped.rfind("Подключиться не вышло:", 0), 0u) << piped;
    EXPECT_EQ(piped.find("Подключиться не вышло:", 1), std::string::npos) << piped;
    const std::string log = testing_support::ReadFile(viewerHome + "/.state/Zelmoran/Zelmoran.log");
    EXPECT_NE(log.find("=== запуск "), std::string::npos) << log;
    EXPECT_NE(log.find("Подключиться не вышло:"), std::string::npos) << log;
}

}  // namespace
