// The console password tools on the built program: lines piped in, and a
// real terminal (a pty) whose echo must be off only while a prompt waits.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/tempdir.h"
#include "zmproc.h"

namespace {

using apptest::RunZm;
using testing_support::ReadFile;

// This text has no line feed because it is matched only as the start of the output, so the program
// may say more after it. The two below end in a line feed and are compared whole.
const std::string kShort = "Пароль короче 12 знаков не годится.";
const std::string kMismatch = "Пароли не совпали — ничего не изменилось.\n";
const std::string kEmpty =
    "Пустой пароль — это отсутствие пароля. Чтобы снять его, есть -nopass.\n";
// Piped input is not echoed, so the two prompts run together on one line. Any input with two lines
// gets both, even when the first is empty or too short.
const std::string kPrompts = "Новый пароль: Ещё раз: ";

// gtest builds a new fixture for each test, so each starts with an empty home. Runs within one
// test share that home, which lets -checkpass see what -setpass stored.
class Tools : public ::testing::Test {
  protected:
    // The default input is no line at all, which the program reports as no password entered. An
    // empty password is "\n" instead.
    apptest::Ran Run(const std::vector<std::string>& args, const std::string& input = {}) {
        return RunZm(ZELMORAN, args, {{"HOME", home.path()}}, input);
    }
    std::string SettingsPath() const { return home / ".config/Zelmoran/zelmoran.json"; }
    // Whether text is the stored password, asked through -checkpass.
    bool Stored(const std::string& text) {
        // The exit code alone is not enough: -checkpass also gives 0 when no password is stored,
        // with another message.
        const auto r = Run({"-checkpass"}, text + "\n");
        return r.Code == 0 && r.Out == "Пароль: Пароль подходит.\n";
    }
    testing_support::TempHome home;
};

TEST_F(Tools, SetFromPipe) {
    struct Case {
        std::string Input;
        int Code;
        std::string Out;  // exact output, or its start when Prefix
        bool Prefix;
        std::string Typed;  // a text that is then the password ("" for none stored)
    };
    // Only the start is fixed here, as the settings path that follows depends on the temporary
    // home. The full line is compared further down.
    const std::string set = kPrompts + "Пароль задан. Хранится он в ";
    // Length counts characters, not bytes: 11 Cyrillic letters are 22 bytes in UTF-8 and are still
    // refused, 12 pass. Outer spaces belong to the password (2 + 10 + 2 = 14), while a CR before
    // the line feed does not. Mismatch is reported ahead of the other faults: "abc" then "ab"
    // gives the mismatch text, though both are short.
    const std::vector<Case> cases = {
        {"abcdefghijkl\nabcdefghijkl\n", 0, set, true, "abcdefghijkl"},
        {"abcdefghijk\nabcdefghijk\n", 1, kPrompts + kShort, true, ""},
        {"пвлдорыжфшщх\nпвлдорыжфшщх\n", 0, set, true, "пвлдорыжфшщх"},
        {"пвлдорыжфшщ\nпвлдорыжфшщ\n", 1, kPrompts + kShort, true, ""},
        {"  abc def gh  \n  abc def gh  \n", 0, set, true, "  abc def gh  "},
        {"abcdefghijkl\r\nabcdefghijkl\r\n", 0, set, true, "abcdefghijkl"},
        {"abcdefghijkl\nabcdefghijkl", 0, set, true, "abcdefghijkl"},  // no LF at the end
        {"abcdefghijkl \nabcdefghijkl\n", 1, kPrompts + kMismatch, false, ""},
        {"\nabc\n", 1, kPrompts + kMismatch, false, ""},
        {"abc\nab\n", 1, kPrompts + kMismatch, false, ""},
        {"\n\n", 1, kPrompts + kEmpty, false, ""},
        {"abc\nabc\n", 1, kPrompts + kShort, true, ""},
        {"", 1, "Новый пароль: пароль не введён\n", false, ""},
        {"abcdefghijkl\n", 1, kPrompts + "пароль не введён\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        // The cases share one home, so the password of an earlier case must go first. Otherwise a
        // refused case would find the old one still stored.
        ASSERT_EQ(Run({"-nopass"}).Code, 0);
        const auto r = Run({"-setpass"}, c.Input);
        EXPECT_EQ(r.Code, c.Code);
        if (c.Prefix) {
            // substr stops at the end of a shorter output, so too little text fails the comparison
            // instead of throwing.
            EXPECT_EQ(r.Out.substr(0, c.Out.size()), c.Out) << r.Out;
        } else {
            EXPECT_EQ(r.Out, c.Out);
        }
        // Standard error, a pipe of its own, is not told: one copy is enough.
        EXPECT_EQ(r.Err, "");
        if (c.Typed.empty()) {
            // This message comes only when nothing is stored, so it shows that the refused input
            // left no password behind.
            EXPECT_EQ(Run({"-checkpass"}, "\n").Out,
                      "Пароль: Пароль здесь не задан — подойдёт любой, включая пустой.\n");
        } else {
            // One line, no extra line feed, the settings path at its end.
            EXPECT_EQ(r.Out, set + SettingsPath() + "\n");
            EXPECT_TRUE(Stored(c.Typed));
            // A longer text must fail, or a check that accepts everything or compares only the
            // beginning would go unnoticed.
            EXPECT_FALSE(Stored(c.Typed + "x"));
        }
    }
}

TEST_F(Tools, CheckAndRemove) {
    auto r = Run({"-checkpass"}, "\n");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, "Пароль: Пароль здесь не задан — подойдёт любой, включая пустой.\n");

    ASSERT_EQ(Run({"-setpass"}, "correct horse\ncorrect horse\n").Code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    // The mask drops the file type bits. What remains must be read and write for the owner and
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    r = Run({"-checkpass"}, "correct horse\n");
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Out, "Пароль: Пароль подходит.\n");
    // Only the case of the last letter differs from the stored password.
    r = Run({"-checkpass"}, "correct horsE\n");
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "Пароль: Пароль не подходит.\n");
    r = Run({"-checkpass"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out, "Пароль: пароль не введён\n");

    for (int i = 0; i < 2; ++i) {  // also when none is stored any more
        r = Run({"-nopass"});
        EXPECT_EQ(r.Code, 0);
        EXPECT_EQ(r.Out,
                  "Пароль снят. ВНИМАНИЕ: теперь подключиться может кто угодно,\n"
                  "а через подключение — набрать пароль на экране блокировки этого "
                  "компьютера.\n");
    }
    // The text refused above now passes, because with no password stored any text does.
    EXPECT_EQ(Run({"-checkpass"}, "correct horsE\n").Out,
              "Пароль: Пароль здесь не задан — подойдёт любой, включая пустой.\n");
}

TEST_F(Tools, BrokenSettingsStayAsTheyAre) {
    std::filesystem::create_directories(home / ".config/Zelmoran");
    // Neither the string nor the object is closed, so this cannot be parsed as JSON.
    const std::string broken = "{\"name\": \"half";
    testing_support::WriteFile(SettingsPath(), broken);
    auto r = Run({"-setpass"}, "abcdefghijkl\nabcdefghijkl\n");
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out.substr(0, (kPrompts + "Задать пароль не вышло: ").size()),
              kPrompts + "Задать пароль не вышло: ")
        << r.Out;
    r = Run({"-nopass"});
    EXPECT_EQ(r.Code, 1);
    EXPECT_EQ(r.Out.rfind("Снять пароль не вышло: ", 0), 0u) << r.Out;
    // Both commands must fail without rewriting the file, so its content can still be repaired by
    // hand.
    EXPECT_EQ(ReadFile(SettingsPath()), broken);
}

// The password given on the command line is gone from /proc/PID/cmdline,
// which every local user can read, while the program runs.
TEST_F(Tools, PasswordArgumentIsBlanked) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-setpass", "-pass", "TopSecret42"},
          std::vector<std::string>{"-setpass", "--pass=TopSecret42"}}) {
        // The program is started without waiting for its end: it blocks on its input at the
        // prompt, which keeps its /proc entry there to read.
        apptest::ZmProc p(ZELMORAN, args, {{"HOME", home.path()}});
        // The prompt comes after the arguments were read and blanked.
        ASSERT_TRUE(p.ReadOutUntil("Новый пароль: "));
        const std::string cmdline = ReadFile("/proc/" + std::to_string(p.pid()) + "/cmdline");
        EXPECT_EQ(cmdline.find("TopSecret42"), std::string::npos);
        // Without this an empty or unreadable cmdline would pass the check above.
        EXPECT_NE(cmdline.find("-setpass"), std::string::npos);
        p.Write("abcdefghijkl\nabcdefghijkl\n");
        EXPECT_EQ(p.Wait().Code, 0);
    }
}

// A program on the slave side of a fresh pty, driven from the master.
class Pty {
  public:
    Pty(const std::vector<std::string>& args, const std::string& home) {
        std::vector<std::string> all{ZELMORAN};
        all.insert(all.end(), args.begin(), args.end());
        // forkpty returns twice: 0 in the child, whose standard streams are the slave side, and
        // the child's pid in the parent, which gets the master. On failure pid_ is -1 and ok() is
        // false.
        pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            ::setenv("HOME", home.c_str(), 1);
            ::unsetenv("XDG_CONFIG_HOME");
            ::unsetenv("XDG_STATE_HOME");
            // execv wants a null-ended array of writable pointers. These point into the strings of
            // all, which must stay unchanged until the call. It returns only on failure, and _exit
            // then ends the child before it can run on into the test code.
            std::vector<char*> argv;
            for (auto& a : all)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    ~Pty() {
        // A failed ASSERT can leave a test with the child still running. After Reap the pid may
        // belong to another process, so it must not be signalled again.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
    }
    bool ok() const { return pid_ > 0 && master_ >= 0; }
    pid_t pid() const { return pid_; }

    // Reads until text has appeared in the output (at most 30 s).
    bool WaitFor(const std::string& text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The search covers all output since the start, so text that has already appeared returns
        // at once. A second showing of the same text cannot be waited for this way.
        while (seen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{master_, POLLIN, 0};
            // The short timeout brings the loop back to the deadline check even when the program
            // prints nothing.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            const ssize_t n = ::read(master_, buf, sizeof buf);
            // On Linux, reading the master fails once the last slave descriptor is closed, so an
            // error here means the program's output has ended.
            if (n <= 0) return seen_.find(text) != std::string::npos;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    // Waits (at most 30 s) until the terminal's echo flag is on.
    bool WaitEcho(bool on) {
        // A change of the flag produces no output to wait for, so it is polled: 3000 rounds of 10
        // ms make the 30 s.
        for (int i = 0; i < 3000; ++i) {
            if (Echo() == on) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    bool Echo() const {
        // On Linux the master reports the settings of the slave side, and they can still be read
        // after the child has ended.
        termios t{};
        return ::tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    void Type(const std::string& s) {
        // A fatal gtest assertion needs a void function and returns only from this one, so the
        // calling test goes on.
        ASSERT_EQ(::write(master_, s.data(), s.size()), ssize_t(s.size()));
    }
    // Blocks until the child ends and gives the raw wait status, to be read with the WIF macros.
    // Call it once.
    int Reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    const std::string& Seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int master_ = -1;
    bool reaped_ = false;
    std::string seen_;
};

TEST_F(Tools, TerminalEchoOffOnlyAtThePrompt) {
    Pty t({"-setpass"}, home.path());
    ASSERT_TRUE(t.ok());
    ASSERT_TRUE(t.Echo());
    ASSERT_TRUE(t.WaitFor("Новый пароль: "));
    EXPECT_TRUE(t.WaitEcho(false));
    // Typed only after echo is seen off, since the terminal itself would otherwise copy the
    // password into the output checked below.
    t.Type("hunter2hunter2\n");
    ASSERT_TRUE(t.WaitFor("Ещё раз: "));
    EXPECT_TRUE(t.WaitEcho(false));
    t.Type("hunter2hunter2\n");
    ASSERT_TRUE(t.WaitFor("Пароль задан."));
    const int status = t.Reap();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(t.Echo());
    EXPECT_EQ(t.Seen().find("hunter2"), std::string::npos) << t.Seen();
    // Standard output and standard error are this one terminal: said once.
    EXPECT_EQ(t.Seen().find("Пароль задан."), t.Seen().rfind("Пароль задан.")) << t.Seen();
    EXPECT_TRUE(Stored("hunter2hunter2"));
}

TEST_F(Tools, EchoComesBackWhenKilledAtThePrompt) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Pty t({"-checkpass"}, home.path());
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.WaitFor("Пароль: "));
        ASSERT_TRUE(t.WaitEcho(false));
        ASSERT_EQ(::kill(t.pid(), sig), 0);
        const int status = t.Reap();
        // The program must die of the signal itself, not exit with a code, so that its parent sees
        // the real cause.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(t.Echo());
    }
}

}  // namespace
