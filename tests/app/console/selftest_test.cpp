// The permission self-test of the built program against private X servers.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/tempdir.h"
#include "support/xvfb.h"
#include "zmproc.h"

namespace {

// A final line feed adds no empty line: "a\nb\n" and "a\nb" both give two. A test that cares about
// the last line feed has to check the raw output.
std::vector<std::string> Lines(const std::string& s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// Runs an X tool of the test against display and gives its output.
std::string XTool(const std::string& display, const std::vector<std::string>& args) {
    // Gives the tool an empty home, so that no settings of the user's account affect it. The first
    // of args is the program's path, so args must not be empty.
    testing_support::TempDir unused;
    return apptest::RunZm(args[0], {args.begin() + 1, args.end()},
                          {{"DISPLAY", display}, {"HOME", unused.path()}})
        .Out;
}

// nullopt stands for a run without that variable. The home is new for each call, so no cookie file
// lies in it.
apptest::Ran SelfTest(const std::optional<std::string>& display,
                      const std::optional<std::string>& xauthority = std::nullopt) {
    testing_support::TempHome home;
    return apptest::RunZm(
        ZELMORAN, {"-selftest"},
        {{"HOME", home.path()}, {"DISPLAY", display}, {"XAUTHORITY", xauthority}});
}

TEST(SelfTest, ReportsOneScreenAndPutsThePointerBack) {
    testing_support::Xvfb x;
    ASSERT_TRUE(x.ok());
    // A known position away from the corner, so that the check at the end can tell whether the
    // pointer was put back.
    ASSERT_EQ(XTool(x.name(), {"/usr/bin/xdotool", "mousemove", "300", "200"}), "");
    const auto r = SelfTest(x.name());
    EXPECT_EQ(r.Code, 0);
    const auto lines = Lines(r.Out);
    // Fatal, because the checks below index into lines and would read past the end of a shorter
    // report.
    ASSERT_EQ(lines.size(), 5u) << r.Out;
    EXPECT_EQ(lines[0], "Мышь и клавиатура (XTEST): есть");
    EXPECT_EQ(lines[1], "Ввод доходит: да");
    EXPECT_EQ(lines[2], "Запись экрана: есть, экранов видно 1");
    EXPECT_EQ(lines[3], "Защищённый ввод сейчас: выключен");
    EXPECT_EQ(lines[4].rfind("Выключение: ", 0), 0u) << lines[4];
    EXPECT_EQ(r.Out.back(), '\n');
    // The space after 200 is part of the match, so that y:2001 would not pass.
    EXPECT_EQ(XTool(x.name(), {"/usr/bin/xdotool", "getmouselocation"}).rfind("x:300 y:200 ", 0),
              0u);
}

TEST(SelfTest, CountsEveryMonitorAndWorksAtTheRightEdge) {
    testing_support::Xvfb x;
    ASSERT_TRUE(x.ok());
    // Two monitors, each 960 pixels wide, stand side by side, the second starting at x = 960.
    // Together they span columns 0 to 1919.
    XTool(x.name(), {"/usr/bin/xrandr", "--setmonitor", "*A", "960/250x1080/280+0+0", "screen"});
    XTool(x.name(), {"/usr/bin/xrandr", "--setmonitor", "B", "960/250x1080/280+960+0", "none"});
    // The last column: the pointer cannot go further right from here, so a probe that only moved
    // it right would see no movement.
    XTool(x.name(), {"/usr/bin/xdotool", "mousemove", "1919", "500"});
    const auto lines = Lines(SelfTest(x.name()).Out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "Ввод доходит: да");
    EXPECT_EQ(lines[2], "Запись экрана: есть, экранов видно 2");
    EXPECT_EQ(XTool(x.name(), {"/usr/bin/xdotool", "getmouselocation"}).rfind("x:1919 y:500 ", 0),
              0u);
}

TEST(SelfTest, WithoutADisplayEverythingIsMissing) {
    const auto r = SelfTest(std::nullopt);
    // Missing permissions are not a failure of the command: the report is its result, and the exit
    // code stays 0.
    EXPECT_EQ(r.Code, 0);
    const auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 5u) << r.Out;
    EXPECT_EQ(lines[0], "Мышь и клавиатура (XTEST): НЕТ — нет дисплея X (DISPLAY не задан)");
    EXPECT_EQ(lines[1], "Ввод доходит: НЕТ");
    EXPECT_EQ(lines[2], "Запись экрана: НЕТ — нет дисплея X (DISPLAY не задан)");
    EXPECT_EQ(lines[3], "Защищённый ввод сейчас: выключен");
}

TEST(SelfTest, WithoutXtestInputIsMissing) {
    // The server works but lacks the extension, so only the input lines may turn to missing.
    // Screen capture is judged separately.
    testing_support::Xvfb x({"-extension", "XTEST"});
    ASSERT_TRUE(x.ok());
    const auto lines = Lines(SelfTest(x.name()).Out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Мышь и клавиатура (XTEST): НЕТ — у X-сервера нет расширения XTEST");
    EXPECT_EQ(lines[1], "Ввод доходит: НЕТ");
    EXPECT_EQ(lines[2], "Запись экрана: есть, экранов видно 1");
}

// A bare ":N" whose server listens on TCP alone (a container's that does not
// share the socket folder) is reached as Xlib reaches it. The server listens
// inside the test's own network namespace, where the program runs too.
TEST(SelfTest, ReachesADisplayOnTcpAlone) {
    // Must come before the server and the program, which have to start inside this namespace.
    // Being declared first, it is also destroyed last, after the server.
    testing_support::LoopbackNet net;
    ASSERT_TRUE(net.ok()) << "no network namespace of the test's own";
    // Filled in by StartTcpOnly, so it is checked for a value before ok() is asked.
    std::optional<testing_support::Xvfb> x;
    testing_support::StartTcpOnly(x);
    ASSERT_TRUE(x && x->ok());
    const auto r = SelfTest(x->name());
    const auto lines = Lines(r.Out);
    ASSERT_EQ(lines.size(), 5u) << r.Out;
    EXPECT_EQ(lines[0], "Мышь и клавиатура (XTEST): есть");
    EXPECT_EQ(lines[1], "Ввод доходит: да");
    EXPECT_EQ(lines[2], "Запись экрана: есть, экранов видно 1");
}

// A server that wants a cookie lets the program in with the one XAUTHORITY
// names; without it the report says the server's own reason, and nothing
// else is printed about it.
TEST(SelfTest, ACookieDisplaySaysWhyItRefuses) {
    testing_support::TempDir dir;
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "cookie", std::string(16, 'k')));
    // The server gets the same file that the last run names in XAUTHORITY, so both sides hold the
    // same cookie.
    testing_support::Xvfb x({"-auth", dir / "cookie"});
    ASSERT_TRUE(x.ok());
    // The English part is the X server's own wording and must appear unchanged inside the
    // program's sentence.
    const std::string refused = "X-сервер дисплея X " + x.name() +
                                " не пускает: Authorization required, but no authorization "
                                "protocol specified";
    const auto without = SelfTest(x.name());
    const auto lines = Lines(without.Out);
    ASSERT_EQ(lines.size(), 5u) << without.Out;
    EXPECT_EQ(lines[0], "Мышь и клавиатура (XTEST): НЕТ — " + refused);
    // Input and capture both need the connection, so each line carries the full reason.
    EXPECT_EQ(lines[2], "Запись экрана: НЕТ — " + refused);
    EXPECT_EQ(without.Err.find("Authorization"), std::string::npos) << without.Err;
    const auto with = SelfTest(x.name(), dir / "cookie");
    // at() throws on an empty report, which fails the test without a size check first.
    EXPECT_EQ(Lines(with.Out).at(0), "Мышь и клавиатура (XTEST): есть") << with.Out;
}

}  // namespace
