#include "app/startlines.h"

#include "base/format.h"

namespace app {

HostFacts CurrentHostFacts(node::HostEnv& env) {
    HostFacts f;
    if (auto id = env.HostIdentity()) f.DeviceID = id->ID;
    f.PasswordSet = env.PasswordRequired();
    f.PasswordBroken = env.PasswordBroken();
    f.Relay = env.RelayAddress();
    return f;
}

std::vector<std::string> HostStartLines(const HostFacts& f) {
    std::vector<std::string> lines;
    lines.push_back("Хост: ID компьютера " + (f.DeviceID.empty() ? "ещё не создан" : f.DeviceID));
    if (f.PasswordBroken) {
        lines.push_back(
            "Хост: пароль в настройках не читается — не пускаем никого, пока его не зададут "
            "заново");
    } else if (f.PasswordSet) {
        lines.push_back("Хост: пароль задан — без него не пускаем никого");
    } else {
        // There is no tool that sets the password yet: the warning cannot
        // name one, and says so rather than point at nothing.
        lines.push_back(
            "Хост: ВНИМАНИЕ, пароль не задан — кто достанет до TCP-портов 8889–8890 этого "
            "компьютера, тот им и управляет. Команды, задающей пароль, пока нет: не открывайте "
            "эти порты никому, кроме своих");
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
