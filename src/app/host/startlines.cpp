/*
 * Turns the host's state into start-up text in two steps: a snapshot is gathered first, then
 * formatted without going back to env, so the lines depend on the snapshot alone. The password
 * state shapes two parts of the text, its own lines and the relay's.
 */
#include "app/host/startlines.h"

#include <unistd.h>

#include "base/format.h"
#include "desk/paths.h"

namespace app {

HostFacts CurrentHostFacts(node::HostEnv& env) {
    HostFacts f;
    f.Name = env.DisplayName();
    // Without an identity DeviceID stays empty, which HostStartLines words as not yet created.
    if (auto id = env.HostIdentity()) f.DeviceID = id->ID;
    f.SettingsPath = desk::SettingsPath();
    f.PasswordSet = env.PasswordRequired();
    f.PasswordBroken = env.PasswordBroken();
    f.Relay = env.Shared()->RelayAddress();
    f.ExePath = exePath();
    return f;
}

std::vector<std::string> HostStartLines(const HostFacts& f) {
    std::vector<std::string> lines;
    lines.push_back(base::Format("Zelmoran на Linux: %q, номер компьютера %s", f.Name,
                                 f.DeviceID.empty() ? "ещё не создан" : f.DeviceID));
    lines.push_back("Настройки: " + f.SettingsPath);
    if (f.PasswordSet) {
        lines.push_back("Пароль задан: без него не подключиться");
        // Asked only when a password counts as set; PasswordBroken without PasswordSet changes no
        // line.
        if (f.PasswordBroken) {
            lines.push_back(
                "Хост: пароль в настройках не читается — не пускаем никого, пока его не зададут "
                "заново");
        }
    } else {
        // What an open host gives away, and the tool that closes it.
        lines.push_back("ВНИМАНИЕ: пароль на подключение НЕ ЗАДАН.");
        lines.push_back(
            "  Подключиться и управлять этим компьютером сможет кто угодно в этой сети,");
        lines.push_back("  а через управление — набрать пароль на экране блокировки и войти.");
        lines.push_back("  Файлы тоже открыты настежь: любую папку прочитать, в любую записать.");
        lines.push_back(
            "  Буфер обмена уезжает сам: скопированное здесь тут же у того, кто подключён.");
        lines.push_back("  Задать пароль: \"" + f.ExePath + "\" -setpass");
    }
    // An empty address decides first, whatever the password. With an address, a missing password
    // gives the waiting line and a set one the connecting line.
    if (f.Relay.empty()) {
        lines.push_back("Хост: посредник не задан — к компьютеру подключаются только напрямую");
    } else if (!f.PasswordSet) {
        lines.push_back(
            base::Format("Хост: посредник %s — не подключаемся, пока не задан пароль", f.Relay));
    } else {
        lines.push_back(base::Format("Хост: посредник %s — подключаемся", f.Relay));
    }
    return lines;
}

std::string exePath() {
    char buf[4096];
    // readlink adds no terminator and returns the byte count, so the string is built from that
    // count: "/usr/bin/x" gives 10. At most 4095 bytes are read, and a longer path is cut there.
    // Failure (-1) and an empty result both give the bare name.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "zelmoran";
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace app
