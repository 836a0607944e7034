/*
 * Runs loginctl, systemctl and busctl through opts_.Run and turns their outcomes into messages for
 * the user. Shutdown and Restart share viaLogind, which first asks logind for permission and
 * starts the action only on "yes"; Lock and Sleep run their command directly. ShutdownReport asks
 * the same question but stops at the answer.
 */
#include "host/logindpower.h"

#include <cerrno>

#include "base/format.h"
#include "base/text.h"

namespace host {

// The words a shutdown or a restart puts into its messages.
struct PowerWords {
    const char* method;      // logind's permission question
    const char* verb;        // systemctl's command
    const char* needs;       // "... требует"
    const char* infinitive;  // "выключать"
    const char* refused;     // "... не разрешено"
    const char* event;       // "событие ..."
};

namespace {

// logind's answer to a Can... question: "yes", "no", "challenge", "na".
// busctl prints it as a D-Bus string: s "yes".
std::string answerWord(const std::string& output) {
    // Output such as s "yes" with a newline is trimmed, loses the type prefix "s " and then its
    // quotes, leaving yes. Text in another form passes through unchanged apart from trimming, so
    // callers can quote it in a message.
    std::string out = base::TrimSpace(output);
    if (out.rfind("s ", 0) == 0) out = base::TrimSpace(out.substr(2));
    if (out.size() >= 2 && out.front() == '"' && out.back() == '"')
        out = out.substr(1, out.size() - 2);
    return out;
}

std::vector<std::string> canQuestion(const char* method) {
    return {"busctl",
            "--system",
            "call",
            "org.freedesktop.login1",
            "/org/freedesktop/login1",
            "org.freedesktop.login1.Manager",
            method};
}

}  // namespace

namespace {

// The initialisers are positional and all of one type, so they must follow the field order of
// PowerWords; a swapped pair would still compile and put the wrong word into a command or message.
constexpr PowerWords kShutdown{
    "CanPowerOff",        "poweroff", "выключение требует", "выключать", "выключение не разрешено",
    "событие выключения",
};
constexpr PowerWords kRestart{
    "CanReboot",
    "reboot",
    "перезагрузка требует",
    "перезагружать",
    "перезагрузка не разрешена",
    "событие перезагрузки",
};

}  // namespace

base::Status LogindPower::Lock() {
    auto r = opts_.Run({"loginctl", "lock-session", "auto"}, opts_.ActionLimit);
    if (r) return {};
    // ENOENT means loginctl itself could not be found, which gets a message of its own; any other
    // error is reported as a refused lock. Both keep the original error as their cause.
    if (base::IsSys(r.error(), ENOENT)) {
        return base::Fail(
            base::Error("запереть экран нечем: в этой системе нет loginctl "
                        "(systemd-logind), а другого способа запереть экран здесь нет")
                .WithCause(r.error()));
    }
    return base::Fail(base::Error("система отказалась запирать экран: вызов блокировки на месте, "
                                  "но он вернул ошибку")
                          .WithCause(r.error()));
}

base::Status LogindPower::Sleep() {
    // Nobody can answer a password prompt here, so systemctl is told not to ask for one.
    auto r = opts_.Run({"systemctl", "suspend", "--no-ask-password"}, opts_.ActionLimit);
    if (!r) return base::Fail(base::Errorf("усыпить не вышло: %w", r.error()));
    return {};
}

base::Status LogindPower::Shutdown() {
    return viaLogind(kShutdown);
}

base::Status LogindPower::Restart() {
    return viaLogind(kRestart);
}

base::Status LogindPower::viaLogind(const PowerWords& w) {
    // A failed question ends the call before any action is started. It runs under QueryLimit,
    // separate from the limit for the action itself.
    auto can = opts_.Run(canQuestion(w.method), opts_.QueryLimit);
    if (!can) {
        return base::Fail(
            base::Errorf("не удалось узнать у systemd-logind, можно ли %s этот "
                         "компьютер: %w",
                         w.infinitive, can.error()));
    }
    const std::string answer = answerWord(*can);
    if (answer == "yes") {
        // Permission does not guarantee success: the command is a separate step and can still
        // fail, so its error is reported too.
        auto r = opts_.Run({"systemctl", w.verb, "--no-ask-password"}, opts_.ActionLimit);
        if (!r)
            return base::Fail(
                base::Errorf("%s не дошло до systemd-logind (%w)", w.event, r.error()));
        return {};
    }
    if (answer == "challenge") {
        return base::Fail(std::string(w.needs) +
                          " пароля администратора (polkit), а ввести его отсюда некому: "
                          "выполните команду на самом компьютере или разрешите её этому "
                          "пользователю в правилах polkit");
    }
    if (answer == "no") {
        return base::Fail(std::string(w.infinitive) +
                          " этот компьютер не разрешено: так решили правила polkit для этого "
                          "пользователя");
    }
    // Reached by "na" and any other unexpected word, which is quoted in the message.
    return base::Fail(base::Errorf("%s, система ответила %q", w.refused, answer));
}

std::string LogindPower::ShutdownReport() {
    // Uses the same method name and answer parsing as Shutdown, so the report and the real command
    // judge by the same words.
    auto can = opts_.Run(canQuestion(kShutdown.method), opts_.QueryLimit);
    if (!can) return base::Format("Выключение: systemd-logind не ответил: %v", can.error());
    const std::string answer = answerWord(*can);
    if (answer == "yes") return "Выключение: разрешено";
    if (answer == "challenge") {
        return "Выключение: нужен пароль администратора (polkit) — удалённая команда «Выключить» "
               "его не введёт";
    }
    if (answer == "no") return "Выключение: НЕ разрешено правилами polkit для этого пользователя";
    return base::Format("Выключение: система ответила невиданным %q", answer);
}

}  // namespace host
