/*
 * Waits for a lost X display to answer again, then replaces the process with a new start of
 * itself. afterDisplayLost drives both steps: the outcome of the polling wait picks between a
 * plain exit status and the exec, and the code after the exec runs only when that failed.
 */
#include "app/displayreturn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "base/log.h"

namespace app {

DisplayReturn awaitDisplay(const std::function<bool()>& answers, std::chrono::milliseconds limit,
                           std::chrono::milliseconds every) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (answers()) return DisplayReturn::Back;
        // The deadline is looked at after an ask, so the wait can overrun it: with limit 2500 ms,
        // every 1000 ms and instant answers, asks fall at about 0, 1000, 2000 and 3000 ms, then
        // Gone.
        if (std::chrono::steady_clock::now() >= end) return DisplayReturn::Gone;
        std::this_thread::sleep_for(every);
    }
}

std::string restartSelf(const std::vector<std::string>& args) {
    if (args.empty()) return "нет командной строки";
    // execv takes non-const pointers. argv points into these strings, so copy must stay unchanged
    // until the call.
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Descriptors opened without close-on-exec (by libraries among them)
    // would keep the port listeners and the instance lock held in the new
    // start.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return std::strerror(errno);
    ::execv("/proc/self/exe", argv.data());
    return std::strerror(errno);
}

int afterDisplayLost(const std::string& display, const std::function<bool()>& answers,
                     const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    base::Logf("Дисплей X %q пропал: X-сервер ушёл; ждём его возвращения до %v с", display,
               seconds);
    // The application's own shutdown runs on the loop this wait holds up.
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    if (awaitDisplay(answers, limit) == DisplayReturn::Gone) {
        base::Logf("Дисплей X %q не вернулся за %v с — сервер завершается", display, seconds);
        return 0;
    }
    base::Logf("Дисплей X %q снова отвечает — сервер запускается заново", display);
    const std::string why = restartSelf(args);
    base::Logf("Сервер не запустился заново: %v", why);
    return 1;
}

}  // namespace app
