// An installed copy of the program writes its output into the log file; the
// password tools and the self-test keep the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
// libstdc++ 12's regex trips a false -Wmaybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>

#include "support/tempdir.h"
#include "zmproc.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;

// <prefix>/bin/zelmoran beside <prefix>/share/applications/zelmoran.desktop,
// readable by everyone so that a non-root user may run it too.
class Installed {
  public:
    Installed() {
        fs::create_directories(prefix_ / "bin");
        fs::create_directories(prefix_ / "share/applications");
        fs::copy_file(ZELMORAN, program());
        testing_support::WriteFile(prefix_ / "share/applications/zelmoran.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Zelmoran\n");
        fs::permissions(prefix_.path(), fs::perms(0755));
    }
    std::string program() const { return prefix_ / "bin/zelmoran"; }

  private:
    testing_support::TempDir prefix_;
};

std::string LogOf(const testing_support::TempHome& home) {
    return home / ".local/state/Zelmoran/Zelmoran.log";
}

TEST(LogFile, ConsoleRunWritesBannerThenItsLines) {
    Installed inst;
    testing_support::TempHome home;
    for (int run = 1; run <= 2; ++run) {  // appended, never truncated
        const auto r =
            apptest::RunZm(inst.program(), {"-addr", "10.0.0.9"}, {{"HOME", home.path()}});
        EXPECT_EQ(r.Code, 1);
        EXPECT_EQ(r.Out, "");
        EXPECT_EQ(r.Err, "");
    }
    const std::string log = ReadFile(LogOf(home));
    const std::string one =
        "\n=== запуск \\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2} ===\n"
        "Окно пульта в консольном режиме не открывается: используйте -shot, -type или "
        "-nowindow\\.\n";
    EXPECT_TRUE(std::regex_match(log, std::regex("(" + one + "){2}"))) << log;
    struct stat st {};
    ASSERT_EQ(::stat(LogOf(home).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(fs::path(LogOf(home)).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(LogFile, ToolsKeepTheTerminal) {
    Installed inst;
    testing_support::TempHome home;
    auto r = apptest::RunZm(inst.program(), {"-checkpass"}, {{"HOME", home.path()}}, "x\n");
    EXPECT_EQ(r.Out, "Пароль: Пароль здесь не задан — подойдёт любой, включая пустой.\n");
    r = apptest::RunZm(inst.program(), {"-selftest"}, {{"HOME", home.path()}});
    EXPECT_EQ(apptest::FirstLine(r.Out).rfind("Мышь и клавиатура (XTEST): ", 0), 0u) << r.Out;
    EXPECT_FALSE(fs::exists(LogOf(home)));
    // The same program run from elsewhere prints on the terminal too.
    r = apptest::RunZm(ZELMORAN, {"-addr", "10.0.0.9"}, {{"HOME", home.path()}});
    EXPECT_EQ(r.Out,
              "Окно пульта в консольном режиме не открывается: используйте -shot, -type или "
              "-nowindow.\n");
    EXPECT_FALSE(fs::exists(LogOf(home)));
}

// Root may write anywhere, so the run drops to an unprivileged user.
TEST(LogFile, UnwritableLogFolderLeavesOutputOnTheTerminal) {
    Installed inst;
    testing_support::TempHome home;
    const std::string folder = fs::path(LogOf(home)).parent_path();
    fs::create_directories(folder);
    std::vector<std::string> args = {"-addr", "10.0.0.9"};
    std::string program = inst.program();
    if (::geteuid() == 0) {
        const uid_t nobody = 65534;
        for (const auto& p : fs::recursive_directory_iterator(home.path()))
            ASSERT_EQ(::lchown(p.path().c_str(), nobody, nobody), 0);
        ASSERT_EQ(::chown(home.path().c_str(), nobody, nobody), 0);
        args = {"--reuid=65534", "--regid=65534", "--clear-groups", program, "-addr", "10.0.0.9"};
        program = "/usr/bin/setpriv";
    }
    fs::permissions(folder, fs::perms(0500));
    const auto r = apptest::RunZm(program, args, {{"HOME", home.path()}});
    fs::permissions(folder, fs::perms(0700));
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out,
              "Окно пульта в консольном режиме не открывается: используйте -shot, -type или "
              "-nowindow.\n");
    EXPECT_FALSE(fs::exists(LogOf(home)));
}

}  // namespace
