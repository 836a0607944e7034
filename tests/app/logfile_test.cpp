// An installed copy of the program writes its output into the log file; the
// password tools and the self-test keep the terminal. A console tool whose
// output went to the log file says the same on its standard error too, as a
// script that keeps it needs; everywhere else each line is written once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
// libstdc++ 12's regex trips a false -Wmaybe-uninitialized in sanitizer builds.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop
#include <string>
#include <utility>
#include <vector>

#include "app/output.h"
#include "base/log.h"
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

// Runs program with args as a script does: standard output on the pipe
// Ran::Out reads, standard error where redirect (a shell redirection such as
// "2>FILE" or "2>&1") sends it.
apptest::Ran RunRedirected(const std::string& redirect, const std::string& program,
                           const std::vector<std::string>& args,
                           const testing_support::TempHome& home, const std::string& input = {}) {
    std::vector<std::string> all = {"-c", "exec \"$0\" \"$@\" " + redirect, program};
    all.insert(all.end(), args.begin(), args.end());
    return apptest::RunZm("/bin/sh", all, {{"HOME", home.path()}}, input);
}

// The program and its arguments for a run against a host that is down: in a
// network namespace of its own when the test may make one (nothing answers
// there), else on this loopback, where no test listens on the service ports.
std::pair<std::string, std::vector<std::string>> HostDown(const std::string& program,
                                                          std::vector<std::string> args) {
    if (::geteuid() != 0) return {program, args};
    args.insert(args.begin(), {"-n", program});
    return {"/usr/bin/unshare", args};
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST(LogFile, ConsoleRunWritesBannerThenItsLines) {
    Installed inst;
    testing_support::TempHome home;
    for (int run = 1; run <= 2; ++run) {  // appended, never truncated
        const auto r =
            apptest::RunZm(inst.program(), {"-addr", "10.0.0.9"}, {{"HOME", home.path()}});
        EXPECT_EQ(r.Code, 1);
        EXPECT_EQ(r.Out, "");
        // A window run: its standard error, no terminal but open, is not told.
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
    EXPECT_EQ(r.Err, "");
    r = apptest::RunZm(inst.program(), {"-selftest"}, {{"HOME", home.path()}});
    EXPECT_EQ(apptest::FirstLine(r.Out).rfind("Мышь и клавиатура (XTEST): ", 0), 0u) << r.Out;
    EXPECT_EQ(r.Err, "");
    EXPECT_FALSE(fs::exists(LogOf(home)));
    // The same program run from elsewhere prints on the terminal too.
    r = apptest::RunZm(ZELMORAN, {"-addr", "10.0.0.9"}, {{"HOME", home.path()}});
    EXPECT_EQ(r.Out,
              "Окно пульта в консольном режиме не открывается: используйте -shot, -type или "
              "-nowindow.\n");
    EXPECT_FALSE(fs::exists(LogOf(home)));
}

// `zelmoran ... 2>FILE | ...` in a script, the host down, the password wrong
// or a report to read, standard output a pipe. The installed copy's console
// tools, whose output goes to the log file, tell FILE too (once, without the
// banner); its windows do not. Everywhere else standard output alone has
// the lines and FILE stays empty.
TEST(LogFile, StandardErrorIsToldOnlyWhatWentToTheLogFile) {
    Installed inst;
    const std::string kDown = "Подключиться не вышло: ";
    const std::string kWrong = "Пароль: Пароль не подходит.\n";
    const std::string kNoWindow = "Окно пульта в консольном режиме не открывается";
    const std::string kNoFiles = "Окно файлов в консольном режиме не открывается";
    const std::string kSelf = "Мышь и клавиатура (XTEST): ";
    struct Case {
        const char* name;
        bool installed;
        std::vector<std::string> args;
        int code;
        std::string says;  // the start of the line the run prints once
        bool logged;       // into the log file, not on standard output
        bool copied;       // and on standard error too
    } cases[] = {
        {"shot",
         true,
         {"-addr", "127.0.0.1", "-pass", "P", "-shot", "x.png"},
         1,
         kDown,
         true,
         true},
        {"type", true, {"-addr", "127.0.0.1", "-type", "hello"}, 1, kDown, true, true},
        {"nowindow", true, {"-addr", "127.0.0.1", "-nowindow"}, 1, kDown, true, true},
        {"remote-control window", true, {"-addr", "127.0.0.1"}, 1, kNoWindow, true, false},
        {"files window", true, {"-addr", "127.0.0.1", "-files"}, 1, kNoFiles, true, false},
        {"shot, not installed",
         false,
         {"-addr", "127.0.0.1", "-shot", "x.png"},
         1,
         kDown,
         false,
         false},
        {"nowindow, not installed",
         false,
         {"-addr", "127.0.0.1", "-nowindow"},
         1,
         kDown,
         false,
         false},
        {"checkpass", true, {"-checkpass"}, 1, kWrong, false, false},
        {"checkpass, not installed", false, {"-checkpass"}, 1, kWrong, false, false},
        {"selftest", true, {"-selftest"}, 0, kSelf, false, false},
        {"selftest, not installed", false, {"-selftest"}, 0, kSelf, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::TempHome home;
        const std::string program = c.installed ? inst.program() : std::string(ZELMORAN);
        std::string input;
        if (c.args[0] == "-checkpass") {
            ASSERT_EQ(apptest::RunZm(program, {"-setpass"}, {{"HOME", home.path()}},
                                     "correct horse\ncorrect horse\n")
                          .Code,
                      0);
            input = "wrong horse\n";
        }
        const auto [run, args] = HostDown(program, c.args);
        const std::string errFile = home / "e";
        const auto r = RunRedirected("2>'" + errFile + "'", run, args, home, input);
        EXPECT_EQ(r.Code, c.code) << r.Out;
        const std::string err = ReadFile(errFile);
        const std::string said = c.logged ? ReadFile(LogOf(home)) : r.Out;
        EXPECT_EQ(Count(said, c.says), 1u) << said;
        if (c.logged) {
            EXPECT_EQ(r.Out, "");
            EXPECT_EQ(said.rfind("\n=== запуск ", 0), 0u) << said;
        } else {
            EXPECT_FALSE(fs::exists(LogOf(home)));
        }
        if (c.copied) {
            // The line the log file got, whole, once; the banner stays its own.
            const std::string line = said.substr(said.find(c.says));
            EXPECT_EQ(Count(err, line.substr(0, line.find('\n') + 1)), 1u) << err;
            EXPECT_EQ(err.find("=== запуск"), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
}

// Standard error on the same pipe as standard output (2>&1): each line once.
TEST(LogFile, NothingTwiceWhenStandardErrorIsStandardOutput) {
    Installed inst;
    for (const bool installed : {true, false}) {
        SCOPED_TRACE(installed);
        testing_support::TempHome home;
        const auto [run, args] = HostDown(installed ? inst.program() : std::string(ZELMORAN),
                                          {"-addr", "127.0.0.1", "-pass", "P", "-shot", "x.png"});
        const auto r = RunRedirected("2>&1", run, args, home);
        EXPECT_EQ(r.Code, 1);
        EXPECT_EQ(Count(r.Out, "Подключиться не вышло: "), 1u) << r.Out;
        EXPECT_EQ(fs::exists(LogOf(home)), installed);
    }
}

// After the log file took the output, a console tool's printed lines and its
// log lines reach standard error too, in the order written; the banner stays
// the log file's. Run in a child, whose standard error is a file here.
TEST(LogFile, CopyToStandardErrorCarriesPrintsAndLog) {
    testing_support::TempHome home;
    const std::string errFile = home / "e";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("XDG_STATE_HOME");
        const int fd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(2);
        app::logToFile();
        app::copyToStderr();
        app::printOut("строка\n");
        base::Logf("запись журнала");
        app::printErr("ошибка\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string lines =
        "строка\n\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2} запись журнала\nошибка\n";
    const std::string err = ReadFile(errFile);
    EXPECT_TRUE(std::regex_match(err, std::regex(lines))) << err;
    const std::string log = ReadFile(LogOf(home));
    EXPECT_TRUE(std::regex_match(log, std::regex("\n=== запуск [-0-9]+ [:0-9]+ ===\n" + lines)))
        << log;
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
