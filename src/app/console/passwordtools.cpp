#include "app/console/passwordtools.h"

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "app/output.h"
#include "desk/paths.h"
#include "node/settings.h"

namespace app {
namespace {

// Standard input read through one buffer for the whole process.
class StdinLines {
  public:
    // One line up to and including its LF; at the end of input, what was
    // read, or the error when nothing was.
    base::Result<std::string> ReadLine() {
        std::string line;
        for (;;) {
            if (pos_ == len_) {
                const ssize_t n = ::read(STDIN_FILENO, buf_.data(), buf_.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    if (line.empty()) return base::Fail(std::string("пароль не введён"));
                    return line;
                }
                pos_ = 0;
                len_ = static_cast<std::size_t>(n);
            }
            const char c = buf_[pos_++];
            line.push_back(c);
            if (c == '\n') return line;
        }
    }

  private:
    std::array<char, 4096> buf_{};
    std::size_t pos_ = 0, len_ = 0;
};

StdinLines& promptReader() {
    static StdinLines r;
    return r;
}

// The terminal state to put back when a signal ends the process at a prompt.
// A signal handler can reach nothing but globals; it only reads these.
struct termios savedTerm;
volatile sig_atomic_t termSaved = 0;
constexpr int kHushSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction oldActions[4];

void restoreOnSignal(int sig) {
    if (termSaved) ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerm);
    // Back to the default action, then the same signal again, so the process
    // ends the way the sender meant.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    ::raise(sig);
}

void restoreTerminal() {
    if (!termSaved) return;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerm);
    termSaved = 0;
    for (std::size_t i = 0; i < std::size(kHushSignals); ++i)
        ::sigaction(kHushSignals[i], &oldActions[i], nullptr);
}

}  // namespace

Hush hushTerminal() {
    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || !S_ISCHR(st.st_mode)) return {[] {}, false};
    struct termios t {};
    if (termSaved || ::tcgetattr(STDIN_FILENO, &t) != 0) {
        printOut("(эхо погасить не вышло — пароль будет виден) ");
        return {[] {}, false};
    }
    savedTerm = t;
    // Handlers first: a signal between switching echo off and installing them
    // would leave the terminal silent.
    struct sigaction act {};
    act.sa_handler = restoreOnSignal;
    sigemptyset(&act.sa_mask);
    for (int s : kHushSignals)
        sigaddset(&act.sa_mask, s);
    termSaved = 1;
    for (std::size_t i = 0; i < std::size(kHushSignals); ++i)
        ::sigaction(kHushSignals[i], &act, &oldActions[i]);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) {
        restoreTerminal();
        printOut("(эхо погасить не вышло — пароль будет виден) ");
        return {[] {}, false};
    }
    return {restoreTerminal, true};
}

base::Result<std::string> askSecret(const std::string& prompt) {
    printOut(prompt);
    Hush hush = hushTerminal();
    auto line = promptReader().ReadLine();
    hush.Restore();
    if (hush.Off) printOut("\n");  // the typed Enter was not echoed
    if (!line) return line;
    std::string s = std::move(*line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

std::optional<int> managePassword(node::HostEnv& env, bool set, bool remove, bool check) {
    auto& settings = env.Shared()->Settings;
    if (remove) {
        if (auto st = settings.ChangePassword(""); !st) {
            outf("Снять пароль не вышло: %v\n", st.error());
            return 1;
        }
        printOut(
            "Пароль снят. ВНИМАНИЕ: теперь подключиться может кто угодно,\n"
            "а через подключение — набрать пароль на экране блокировки этого компьютера.\n");
        return 0;
    }
    if (set) {
        auto first = askSecret("Новый пароль: ");
        if (!first) {
            outf("%v\n", first.error());
            return 1;
        }
        auto second = askSecret("Ещё раз: ");
        if (!second) {
            outf("%v\n", second.error());
            return 1;
        }
        if (*first != *second) {
            printOut("Пароли не совпали — ничего не изменилось.\n");
            return 1;
        }
        if (first->empty()) {
            printOut("Пустой пароль — это отсутствие пароля. Чтобы снять его, есть -nopass.\n");
            return 1;
        }
        if (auto why = node::CheckNewPassword(*first); !why.empty()) {
            outf("%s\n", why);
            return 1;
        }
        if (auto st = settings.ChangePassword(*first); !st) {
            outf("Задать пароль не вышло: %v\n", st.error());
            return 1;
        }
        outf("Пароль задан. Хранится он в %s\n", desk::SettingsPath());
        return 0;
    }
    if (check) {
        auto typed = askSecret("Пароль: ");
        if (!typed) {
            outf("%v\n", typed.error());
            return 1;
        }
        if (settings.Get().PasswordHash.empty()) {
            printOut("Пароль здесь не задан — подойдёт любой, включая пустой.\n");
            return 0;
        }
        if (settings.CheckPassword(*typed)) {
            printOut("Пароль подходит.\n");
            return 0;
        }
        printOut("Пароль не подходит.\n");
        return 1;
    }
    return std::nullopt;
}

}  // namespace app
