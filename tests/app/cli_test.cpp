// The command line: which mode each argument list reaches, as a pure
// decision and on the built program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mode.h"
#include "app/options.h"
#include "base/fd.h"
#include "support/silentx.h"
#include "support/tempdir.h"
#include "support/xvfb.h"
#include "zmproc.h"

namespace {

using app::Mode;
using End = app::Parsed::End;

// The mode's name, which a failure reports.
std::string_view modeName(Mode m) {
    switch (m) {
        case Mode::Password:
            return "password";
        case Mode::SelfTest:
            return "selftest";
        case Mode::Serve:
            return "serve";
        case Mode::Window:
            return "window";
        case Mode::Console:
            return "console";
    }
    return "?";
}

struct Case {
    std::vector<std::string> Args;
    End How;
    Mode Want;  // for End::Run
    int Code;   // the program's exit code with no display and closed input
    bool OnErr;
    std::string First;  // text the first line of that stream contains
};

const std::string kWindow = "Программа не поднялась: нет дисплея X";
// A console run with no window to open stops before connecting; one without
// -addr first searches the LAN.
const std::string kConsole = "Окно пульта в консольном режиме не открывается";
const std::string kSearch = "Ищу компьютеры в локальной сети…";
const std::string kNoServe = "Сервер остановился";
const std::string kSelf = "Мышь и клавиатура (XTEST): НЕТ";
const std::string kUsage = "Использование zelmoran:";

const std::vector<Case> kCases = {
    {{}, End::Run, Mode::Window, 1, true, kWindow},
    // Each option alone.
    {{"-addr", "10.0.0.9"}, End::Run, Mode::Console, 1, false, kConsole},
    {{"-pass", "secret"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-shot", "f.png"}, End::Run, Mode::Console, 1, false, kSearch},
    {{"-w", "800"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-q", "50"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-mon", "1"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-type", "hello"}, End::Run, Mode::Console, 1, false, kSearch},
    {{"-nowindow"}, End::Run, Mode::Console, 1, false, kSearch},
    {{"-files"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-selftest"}, End::Run, Mode::SelfTest, 0, false, kSelf},
    {{"-serve"}, End::Run, Mode::Serve, 1, true, kNoServe},
    {{"-setpass"}, End::Run, Mode::Password, 1, false, "Новый пароль: пароль не введён"},
    {{"-nopass"}, End::Run, Mode::Password, 0, false, "Пароль снят. ВНИМАНИЕ"},
    {{"-checkpass"}, End::Run, Mode::Password, 1, false, "Пароль: пароль не введён"},
    // Precedence.
    {{"-checkpass", "-setpass", "-nopass"}, End::Run, Mode::Password, 0, false, "Пароль снят."},
    {{"-serve", "-setpass"}, End::Run, Mode::Password, 1, false, "Новый пароль: "},
    {{"-addr", "h", "-selftest"}, End::Run, Mode::SelfTest, 0, false, kSelf},
    {{"-serve", "-addr", "h", "-shot", "f.png"}, End::Run, Mode::Serve, 1, true, kNoServe},
    {{"-files", "-pass", "x", "-w", "5", "-q", "5", "-mon", "2"},
     End::Run,
     Mode::Window,
     1,
     true,
     kWindow},
    // Spellings.
    {{"--w=800"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-nowindow=false"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"--nowindow=true"}, End::Run, Mode::Console, 1, false, kSearch},
    {{"--", "-serve"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-files", "extra", "-serve"}, End::Run, Mode::Window, 1, true, kWindow},
    {{"-w=-0x10"}, End::Run, Mode::Window, 1, true, kWindow},
    // Unusable command lines.
    {{"-w"}, End::Bad, Mode::Window, 2, true, "флагу -w нужно значение"},
    {{"-w", "abc"},
     End::Bad,
     Mode::Window,
     2,
     true,
     "неверное значение \"abc\" у флага -w: нужно целое число"},
    {{"-w", "99999999999"}, End::Bad, Mode::Window, 2, true, "\"99999999999\" у флага -w"},
    {{"-serve=yes"},
     End::Bad,
     Mode::Window,
     2,
     true,
     "неверное значение \"yes\" у флага -serve: нужно true или false"},
    {{"-bogus"}, End::Bad, Mode::Window, 2, true, "нет такого флага: -bogus"},
    {{"--serve", "--bogus=1"}, End::Bad, Mode::Window, 2, true, "нет такого флага: -bogus"},
    {{"---serve"}, End::Bad, Mode::Window, 2, true, "неверная запись флага: ---serve"},
    {{"-=x"}, End::Bad, Mode::Window, 2, true, "неверная запись флага: -=x"},
    // Help.
    {{"-h"}, End::Help, Mode::Window, 0, true, kUsage},
    {{"-help"}, End::Help, Mode::Window, 0, true, kUsage},
    {{"--help", "-bogus"}, End::Help, Mode::Window, 0, true, kUsage},
};

std::string Show(const std::vector<std::string>& args) {
    std::string s = "zelmoran";
    for (const auto& a : args)
        s += " " + a;
    return s;
}

app::Parsed Parse(const std::vector<std::string>& args) {
    const std::vector<std::string_view> views(args.begin(), args.end());
    return app::parseArgs(views);
}

TEST(CommandLine, ModeTable) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(Show(c.Args));
        const app::Parsed p = Parse(c.Args);
        EXPECT_EQ(p.How, c.How);
        if (c.How == End::Run) {
            EXPECT_EQ(modeName(app::chooseMode(p.Opts)), modeName(c.Want));
        }
        if (c.How == End::Bad) {
            EXPECT_NE(p.Error.find(c.First), std::string::npos) << p.Error;
        }
    }
}

TEST(CommandLine, ProgramTable) {
    testing_support::TempHome home;
    for (const auto& c : kCases) {
        SCOPED_TRACE(Show(c.Args));
        // A LAN search must find nobody: it runs in a network namespace of
        // its own, which needs root.
        const bool search = c.First == kSearch;
        if (search && ::geteuid() != 0) continue;
        std::vector<std::string> args = c.Args;
        if (search) args.insert(args.begin(), {"-n", ZELMORAN});
        const auto r =
            apptest::RunZm(search ? "/usr/bin/unshare" : ZELMORAN, args, {{"HOME", home.path()}});
        EXPECT_EQ(r.Code, c.Code);
        const std::string& stream = c.OnErr ? r.Err : r.Out;
        EXPECT_NE(apptest::FirstLine(stream).find(c.First), std::string::npos) << stream;
        if (c.How == End::Bad) {
            EXPECT_NE(r.Err.find("\n" + kUsage + "\n"), std::string::npos) << r.Err;
        }
        if (c.How != End::Run) {
            EXPECT_EQ(r.Out, "");
        }
    }
}

TEST(CommandLine, ValuesReachTheOptions) {
    const app::Parsed p =
        Parse({"-addr", "123456789", "--pass=a b", "-shot", "/tmp/f.png", "-w", "0x20", "-q=95",
               "-mon", "-1", "-type", "-serve", "-nowindow", "-files=1", "-w", "640", "rest"});
    ASSERT_EQ(p.How, End::Run);
    EXPECT_EQ(p.Opts.Addr, "123456789");
    EXPECT_EQ(p.Opts.Pass, "a b");
    EXPECT_EQ(p.Opts.Shot, "/tmp/f.png");
    EXPECT_EQ(p.Opts.W, 640);  // the last one given wins
    EXPECT_EQ(p.Opts.Q, 95);   // not limited to its documented range
    EXPECT_EQ(p.Opts.Mon, -1);
    EXPECT_EQ(p.Opts.Type, "-serve");  // a value, not an option
    EXPECT_FALSE(p.Opts.Serve);
    EXPECT_TRUE(p.Opts.NoWindow);
    EXPECT_TRUE(p.Opts.Files);
    EXPECT_EQ(p.Rest, std::vector<std::string>{"rest"});
    // The password's place, for blanking: "--pass=" is kept, the value goes.
    ASSERT_EQ(p.Secrets.size(), 1u);
    EXPECT_EQ(p.Secrets[0].Arg, 2u);
    EXPECT_EQ(p.Secrets[0].Offset, 7u);

    const app::Options defaults = Parse({}).Opts;
    EXPECT_EQ(defaults.W, 1600);
    EXPECT_EQ(defaults.Q, 80);
    EXPECT_EQ(defaults.Mon, 0);
}

TEST(CommandLine, UsageListsOptionsSortedWithDefaults) {
    const std::string u = app::usage();
    std::vector<std::string> names;
    for (std::size_t at = u.find("\n  -"); at != std::string::npos; at = u.find("\n  -", at + 1))
        names.push_back(u.substr(at + 4, u.find_first_of(" \n", at + 4) - at - 4));
    const std::vector<std::string> want = {"addr",     "checkpass", "files", "mon",      "nopass",
                                           "nowindow", "pass",      "q",     "selftest", "serve",
                                           "setpass",  "shot",      "type",  "w"};
    EXPECT_EQ(names, want);
    EXPECT_NE(u.find("ширина кадра (по умолчанию 1600)"), std::string::npos);
    EXPECT_NE(u.find("качество, 20..90 (по умолчанию 80)"), std::string::npos);
    EXPECT_EQ(u.find("какой монитор показывать (по умолчанию"), std::string::npos);
    EXPECT_EQ(u.find("Mac"), std::string::npos);
}

TEST(CommandLine, InstalledLocation) {
    testing_support::TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/applications");
    std::filesystem::create_directories(prefix / "libexec");
    testing_support::WriteFile(prefix / "share/applications/zelmoran.desktop", "[Desktop Entry]\n");
    struct {
        std::string Path;
        bool Want;
    } cases[] = {
        {prefix / "bin/zelmoran", true},
        {prefix / "libexec/zelmoran", false},
        {prefix / "share/zelmoran", false},
        {"bin/zelmoran", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(app::inBundle(c.Path), c.Want);
    }
    std::filesystem::remove(prefix / "share/applications/zelmoran.desktop");
    EXPECT_FALSE(app::inBundle(prefix / "bin/zelmoran"));
    std::filesystem::create_directories(prefix / "share/applications/zelmoran.desktop");
    EXPECT_FALSE(app::inBundle(prefix / "bin/zelmoran"));  // a folder is no desktop entry
}

// The installed copy writes to the log file only when no terminal reads its
// standard error; a copy from elsewhere never does.
TEST(CommandLine, OutputGoesToTheLogFileOnlyWithoutATerminal) {
    testing_support::TempDir prefix;
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share/applications");
    testing_support::WriteFile(prefix / "share/applications/zelmoran.desktop", "[Desktop Entry]\n");
    const std::string installed = prefix / "bin/zelmoran";
    EXPECT_TRUE(app::outputToLogFile(installed, false));
    EXPECT_FALSE(app::outputToLogFile(installed, true));
    EXPECT_FALSE(app::outputToLogFile(prefix / "zelmoran", false));
    EXPECT_FALSE(app::outputToLogFile(prefix / "zelmoran", true));
}

// One line for each way a display fails a start, naming the display and,
// for a refusal, the server's own reason.
TEST(CommandLine, DisplayTroubleNamesTheDisplay) {
    using State = node::DisplayReach::State;
    struct Case {
        node::DisplayReach reach;
        std::vector<std::string> says;  // empty: no trouble
    } cases[] = {
        {{State::kUnset, "", ""}, {"нет дисплея X (DISPLAY не задан)"}},
        {{State::kOpen, ":7", ""}, {}},
        {{State::kNoServer, ":97", ""}, {"\":97\"", "не ответил X-сервер"}},
        {{State::kLate, ":98", ""}, {"\":98\"", "не ответил за 10 с"}},
        {{State::kRefused, ":99", "Authorization required, but no authorization protocol"},
         {"\":99\"", "не пускает: Authorization required, but no authorization protocol"}},
        {{State::kNoScreen, ":96.1", "", 1}, {"\":96.1\"", "нет такого экрана: экранов у него 1"}},
    };
    for (const Case& c : cases) {
        const std::string line = app::displayTrouble(c.reach);
        SCOPED_TRACE(line);
        if (c.says.empty()) {
            EXPECT_EQ(line, "");
            continue;
        }
        EXPECT_TRUE(line.starts_with("Программа не поднялась: "));
        for (const std::string& part : c.says)
            EXPECT_NE(line.find(part), std::string::npos) << part;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
        EXPECT_TRUE(line.ends_with("\n"));
    }
}

// A start on a display that takes the connection and never answers ends on a
// terminate sent while it waits for the server: the window application, the
// login service and the console viewer's window alike.
TEST(CommandLine, TerminateEndsAStartWaitingForTheDisplay) {
    using namespace std::chrono_literals;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"-serve"},
          std::vector<std::string>{"-addr", "127.0.0.1"}}) {
        SCOPED_TRACE(args.empty() ? "window" : args.front());
        const testing_support::SilentDisplay silent = testing_support::SilentLocalDisplay();
        ASSERT_FALSE(silent.name.empty()) << "no free display to listen on";
        testing_support::TempDir home;
        apptest::ZmProc p(ZELMORAN, args, {{"HOME", home.path()}, {"DISPLAY", silent.name}});
        // The start's connection waits in the listener's queue: the start
        // waits for the server's answer.
        pollfd pfd{silent.listener.get(), POLLIN, 0};
        ASSERT_EQ(::poll(&pfd, 1, 120'000), 1) << apptest::Fate(p);
        ::kill(p.pid(), SIGTERM);
        ASSERT_TRUE(p.ExitsWithin(120s)) << apptest::Fate(p);
        const apptest::Ran r = p.Wait();
        EXPECT_EQ(r.Signal, SIGTERM) << "code " << r.Code << ": " << r.Err;
    }
}

// The login service on a display that takes the connection and never
// answers waits for the server once, and says why host mode cannot run.
TEST(CommandLine, TheServiceWaitsForASilentDisplayOnce) {
    using namespace std::chrono_literals;
    const testing_support::SilentDisplay silent = testing_support::SilentLocalDisplay();
    ASSERT_FALSE(silent.name.empty()) << "no free display to listen on";
    testing_support::TempDir home;
    apptest::ZmProc p(ZELMORAN, {"-serve"}, {{"HOME", home.path()}, {"DISPLAY", silent.name}});
    ASSERT_TRUE(p.ExitsWithin(120s)) << apptest::Fate(p);
    const apptest::Ran r = p.Wait();
    EXPECT_EQ(r.Code, 1) << r.Err;
    EXPECT_NE(r.Err.find("Сервер остановился: X-сервер не ответил за отведённое время"),
              std::string::npos)
        << r.Err;
    // Every connection the start made waits in the listener's queue.
    int asked = 0;
    for (pollfd pfd{silent.listener.get(), POLLIN, 0}; ::poll(&pfd, 1, 0) == 1; ++asked) {
        const base::Fd conn(::accept4(silent.listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(conn.valid());
    }
    EXPECT_EQ(asked, 1);
}

// A start of the window application and of the login service where a server
// answers and the display still does not open: a screen the server has not,
// an XDM key Xlib offers before the cookie (wherever it stands in the file)
// to a server without that scheme, and a display that lets the program in
// but on which Qt's platform does not come up. One line naming the display
// and why, exit status 1, and nothing from Xlib or Qt.
TEST(CommandLine, AStartWhereTheDisplayDoesNotOpenSaysOneLine) {
    using namespace std::chrono_literals;
    testing_support::TempDir dir;
    const std::string cookie(16, 'k');
    const std::string xdmKey = "rhorhorhkeykeyke";
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", cookie));
    ASSERT_TRUE(testing_support::WriteAuthFile(
        dir / "xdmFirst", {{"XDM-AUTHORIZATION-1", xdmKey}, {"MIT-MAGIC-COOKIE-1", cookie}}));
    ASSERT_TRUE(testing_support::WriteAuthFile(
        dir / "xdmAfter", {{"MIT-MAGIC-COOKIE-1", cookie}, {"XDM-AUTHORIZATION-1", xdmKey}}));
    testing_support::Xvfb open;
    testing_support::Xvfb locked({"-auth", dir / "cookie"});
    ASSERT_TRUE(open.ok() && locked.ok());
    const std::string refused = "не пускает: Authorization protocol not supported by server";
    struct Case {
        std::string display;
        std::optional<std::string> xauthority;
        std::optional<std::string> qtPlatform;
        std::string why;
    } cases[] = {
        {open.name() + ".1", std::nullopt, std::nullopt, "нет такого экрана: экранов у него 1"},
        {locked.name(), dir / "xdmFirst", std::nullopt, refused},
        {locked.name(), dir / "xdmAfter", std::nullopt, refused},
        {open.name(), std::nullopt, "bogus",
         "окна не открываются на дисплее X \"" + open.name() + "\" (DISPLAY): "},
    };
    for (const Case& c : cases) {
        for (const bool serve : {false, true}) {
            SCOPED_TRACE(c.display + " " + c.xauthority.value_or("") + " " +
                         c.qtPlatform.value_or("") + (serve ? " -serve" : ""));
            testing_support::TempDir home;
            apptest::ZmProc p(
                ZELMORAN, serve ? std::vector<std::string>{"-serve"} : std::vector<std::string>{},
                {{"HOME", home.path()},
                 {"DISPLAY", c.display},
                 {"XAUTHORITY", c.xauthority},
                 {"QT_QPA_PLATFORM", c.qtPlatform}});
            ASSERT_TRUE(p.ExitsWithin(120s)) << apptest::Fate(p);
            const apptest::Ran r = p.Wait();
            EXPECT_EQ(r.Code, 1) << r.Err;
            EXPECT_EQ(r.Out, "");
            EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
            // The login service's line is a log line, behind its date and time.
            const std::string said = serve ? "Сервер остановился: " : "Программа не поднялась: ";
            const std::size_t at = r.Err.find(said);
            ASSERT_NE(at, std::string::npos) << r.Err;
            EXPECT_TRUE(std::all_of(r.Err.begin(), r.Err.begin() + static_cast<std::ptrdiff_t>(at),
                                    [](unsigned char ch) {
                                        return std::isdigit(ch) || ch == '/' || ch == ':' ||
                                               ch == ' ';
                                    }))
                << r.Err;
            EXPECT_NE(r.Err.find(c.display), std::string::npos) << r.Err;
            EXPECT_NE(r.Err.find(c.why), std::string::npos) << r.Err;
        }
    }
}

}  // namespace
