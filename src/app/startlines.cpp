/*
 * Condenses the host's state into a few facts and words them as log lines. Gathering is kept apart
 * from wording, so the lines depend on nothing but the struct. The ID comes first, then one
 * password line, then one relay line.
 */
#include "app/startlines.h"

#include "base/format.h"

namespace app {

HostFacts CurrentHostFacts(node::HostEnv& env) {
    HostFacts f;
    // A failed identity lookup is not reported; the ID stays empty and its line says it is not
    // created yet.
    if (auto id = env.HostIdentity()) f.DeviceID = id->ID;
    f.PasswordSet = env.PasswordRequired();
    f.PasswordBroken = env.PasswordBroken();
    f.Relay = env.RelayAddress();
    return f;
}

std::vector<std::string> HostStartLines(const HostFacts& f) {
    std::vector<std::string> lines;
    lines.push_back("Хост: ID компьютера " + (f.DeviceID.empty() ? "ещё не создан" : f.DeviceID));
    // Tested before PasswordSet, because an unreadable password outranks the question of whether
    // one is stored.
    if (f.PasswordBroken) {
        lines.push_back(
            "Хост: пароль в настройках не читается — не пускаем никого, пока его не зададут "
            "заново");
    } else if (f.PasswordSet) {
        lines.push_back("Хост: пароль задан — без него не пускаем никого");
    } else {
        // The warning names the tool that ends the danger.
        lines.push_back(
            "Хост: ВНИМАНИЕ, пароль не задан — кто достанет до TCP-портов 8889–8890 этого "
            "компьютера, тот им и управляет. Задайте пароль: zelmoran -setpass");
    }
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

}  // namespace app
