/*
 * Checks which outside programs LogindPower runs to lock, suspend, shut down and restart the
 * computer, and what it reports when they fail. No command really runs: each case gives the class
 * the function of a FakeRunner, which notes the argument list and hands back the next scripted
 * answer. Answers are queued before the call under test, in the order the commands are expected.
 * The cases compare the whole list of calls, so an extra or reordered command fails like a wrong
 * argument. Shutdown and restart take two steps, a question to logind and then the command, while
 * lock and sleep take one.
 */
#include "host/logindpower.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <deque>

#include "base/format.h"

namespace {

using Argv = std::vector<std::string>;

// Records every command and answers from a script, in order.
struct FakeRunner {
    // Nothing clears this list, so a test compares it before making further calls or starts with a
    // new runner.
    std::vector<Argv> calls;
    std::deque<base::Result<std::string>> answers;

    // The function keeps a pointer to this runner, so the runner must outlive the LogindPower that
    // uses it. The tests declare the runner first, and locals are destroyed in reverse order.
    base::RunFunc Func() {
        return
            [this](const Argv& argv, std::chrono::milliseconds limit) -> base::Result<std::string> {
                // EXPECT and not ASSERT: a fatal check returns void, which a function returning a
                // Result cannot do.
                EXPECT_GT(limit.count(), 0);
                calls.push_back(argv);
                // With the script used up a command succeeds with empty output, which is all that
                // a successful lock or sleep needs.
                if (answers.empty()) return std::string();
                // Copied before the pop, which destroys the element that front() refers to.
                auto a = answers.front();
                answers.pop_front();
                return a;
            };
    }
};

// Wraps the exit status as the cause: "busctl", 1 and "no bus" read "busctl: exit status 1 (no
// bus)". It carries no system error code, unlike the ENOENT failure in the Lock test.
base::Error exitFailure(const char* program, int status, const char* output) {
    return base::Errorf("%s: %w (%s)", program, base::Errorf("exit status %d", status), output);
}

const Argv kCanPowerOff{"busctl",
                        "--system",
                        "call",
                        "org.freedesktop.login1",
                        "/org/freedesktop/login1",
                        "org.freedesktop.login1.Manager",
                        "CanPowerOff"};
const Argv kCanReboot{"busctl",
                      "--system",
                      "call",
                      "org.freedesktop.login1",
                      "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager",
                      "CanReboot"};

// The cast asks the object at run time whether it is a Restarter as well, and gives null if it is
// not.
TEST(LogindPower, IsARestarter) {
    std::shared_ptr<node::Power> p = std::make_shared<host::LogindPower>();
    EXPECT_NE(dynamic_cast<node::Restarter*>(p.get()), nullptr);
}

// Two failures must stay apart: a loginctl that ran and exited with 1 is a refusal, while one that
// could not be found (ENOENT) means there is nothing to lock the screen with.
TEST(LogindPower, Lock) {
    FakeRunner run;
    host::LogindPower p({.Run = run.Func()});
    EXPECT_TRUE(p.Lock());
    EXPECT_EQ(run.calls, (std::vector<Argv>{{"loginctl", "lock-session", "auto"}}));

    run.answers.push_back(base::Fail(exitFailure("loginctl", 1, "Failed to connect to bus")));
    auto refused = p.Lock();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Message(),
              "система отказалась запирать экран: вызов блокировки на месте, но он вернул ошибку");
    // The program's own words are only in the cause here, not in the message. The null check has
    // to be fatal because the next line dereferences the pointer.
    ASSERT_NE(refused.error().Cause(), nullptr);
    EXPECT_EQ(refused.error().Cause()->Message(),
              "loginctl: exit status 1 (Failed to connect to bus)");

    run.answers.push_back(base::Fail(base::Errorf("loginctl: %w", base::SysError(ENOENT))));
    auto missing = p.Lock();
    ASSERT_FALSE(missing);
    // Finding the text at position 0 makes this a prefix test; what follows the colon is left
    // open.
    EXPECT_EQ(missing.error().Message().rfind("запереть экран нечем: ", 0), 0u);
}

TEST(LogindPower, Sleep) {
    FakeRunner run;
    host::LogindPower p({.Run = run.Func()});
    EXPECT_TRUE(p.Sleep());
    EXPECT_EQ(run.calls, (std::vector<Argv>{{"systemctl", "suspend", "--no-ask-password"}}));

    run.answers.push_back(
        base::Fail(exitFailure("systemctl", 1, "Interactive authentication required.")));
    // Unlike a refused lock, a failed sleep puts the program's words into the message itself and
    // still keeps a cause.
    auto r = p.Sleep();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(),
              "усыпить не вышло: systemctl: exit status 1 (Interactive authentication required.)");
    ASSERT_NE(r.error().Cause(), nullptr);
}

// Both actions go through the same six cases, so they differ only in the argument lists and the
// words of this table.
TEST(LogindPower, ShutdownAndRestartAskLogindFirst) {
    struct Action {
        const char* what;
        base::Status (host::LogindPower::*call)();
        Argv question;
        Argv command;
        const char* event;
        const char* needs;
        const char* infinitive;
        const char* refused;
    } actions[] = {
        {"shutdown", &host::LogindPower::Shutdown, kCanPowerOff,
         Argv{"systemctl", "poweroff", "--no-ask-password"}, "событие выключения",
         "выключение требует", "выключать", "выключение не разрешено"},
        {"restart", &host::LogindPower::Restart, kCanReboot,
         Argv{"systemctl", "reboot", "--no-ask-password"}, "событие перезагрузки",
         "перезагрузка требует", "перезагружать", "перезагрузка не разрешена"},
    };
    for (const Action& a : actions) {
        SCOPED_TRACE(a.what);
        struct Case {
            base::Result<std::string> answer;
            base::Result<std::string> command;  // how the command goes when it runs
            // True only for the answer "yes". After any other answer, and after a question that
            // failed, systemctl must not be started.
            bool runs;
            std::string message;  // empty: success
        } cases[] = {
            {std::string("s \"yes\"\n"), std::string(), true, ""},
            {std::string("s \"yes\"\n"), base::Fail(exitFailure("systemctl", 1, "Access denied")),
             true,
             std::string(a.event) +
                 " не дошло до systemd-logind (systemctl: exit status 1 (Access denied))"},
            {std::string("s \"challenge\"\n"), std::string(), false,
             std::string(a.needs) +
                 " пароля администратора (polkit), а ввести его отсюда некому: выполните "
                 "команду на самом компьютере или разрешите её этому пользователю в правилах "
                 "polkit"},
            {std::string("s \"no\"\n"), std::string(), false,
             std::string(a.infinitive) +
                 " этот компьютер не разрешено: так решили правила polkit для этого пользователя"},
            {std::string("s \"na\"\n"), std::string(), false,
             std::string(a.refused) + ", система ответила \"na\""},
            {base::Fail(exitFailure("busctl", 1, "Failed to connect to bus")), std::string(), false,
             std::string("не удалось узнать у systemd-logind, можно ли ") + a.infinitive +
                 " этот компьютер: busctl: exit status 1 (Failed to connect to bus)"},
        };
        for (Case& c : cases) {
            SCOPED_TRACE(c.message);
            FakeRunner run;
            // The second answer is queued even where no command should run; a command started by
            // mistake would still show up in the calls.
            run.answers = {c.answer, c.command};
            host::LogindPower p({.Run = run.Func()});
            auto r = (p.*a.call)();
            std::vector<Argv> want{a.question};
            if (c.runs) want.push_back(a.command);
            EXPECT_EQ(run.calls, want);
            if (c.message.empty()) {
                EXPECT_TRUE(r);
            } else {
                ASSERT_FALSE(r);
                EXPECT_EQ(r.error().Message(), c.message);
            }
        }
    }
}

// The report only asks. Each case ends with a single recorded question, so even "yes" powers
// nothing off, and a word the class does not know is quoted in the report instead of being taken
// for a yes or a no.
TEST(LogindPower, ShutdownReport) {
    struct Case {
        base::Result<std::string> answer;
        std::string line;
    } cases[] = {
        {std::string("s \"yes\"\n"), "Выключение: разрешено"},
        {std::string("s \"challenge\"\n"),
         "Выключение: нужен пароль администратора (polkit) — удалённая команда «Выключить» его не "
         "введёт"},
        {std::string("s \"no\"\n"),
         "Выключение: НЕ разрешено правилами polkit для этого пользователя"},
        {std::string("s \"inhibited\"\n"), "Выключение: система ответила невиданным \"inhibited\""},
        {base::Fail(exitFailure("busctl", 1, "no bus")),
         "Выключение: systemd-logind не ответил: busctl: exit status 1 (no bus)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.line);
        FakeRunner run;
        run.answers = {c.answer};
        host::LogindPower p({.Run = run.Func()});
        EXPECT_EQ(p.ShutdownReport(), c.line);
        EXPECT_EQ(run.calls, (std::vector<Argv>{kCanPowerOff}));
    }
}

}  // namespace
