/*
 * Decides how a start of the program behaves: its mode from the options, where its output goes
 * from its path and terminal, and the message when the X display cannot be used. inBundle and
 * outputToLogFile both rest on installPrefix, which works on the path and asks a callback about
 * the disk.
 */
#include "app/mode.h"

#include <filesystem>

#include "base/format.h"

namespace app {

// The order of the tests is the precedence: with both Serve and Addr set, the result is Serve.
Mode chooseMode(const Options& o) {
    if (o.NoPass || o.SetPass || o.CheckPass) return Mode::Password;
    if (o.SelfTest) return Mode::SelfTest;
    if (o.Serve) return Mode::Serve;
    if (o.Addr.empty() && o.Shot.empty() && o.Type.empty() && !o.NoWindow) return Mode::Window;
    return Mode::Console;
}

bool inBundle(const std::string& exe) {
    return installPrefix(exe,
                         [](const std::string& path) {
                             // With an error code the check does not throw on a file system error;
                             // it yields false, and the program counts as not installed.
                             std::error_code ec;
                             return std::filesystem::is_regular_file(path, ec);
                         })
        .has_value();
}

bool outputToLogFile(const std::string& exe, bool stderrIsTerminal) {
    return !stderrIsTerminal && inBundle(exe);
}

std::string displayTrouble(const node::DisplayReach& reach) {
    using State = node::DisplayReach::State;
    switch (reach.Said) {
        case State::kUnset:
            return "Программа не поднялась: нет дисплея X (DISPLAY не задан)\n";
        case State::kNoServer:
            return base::Format(
                "Программа не поднялась: на дисплее X %q (DISPLAY) не ответил X-сервер — он не "
                "запущен или не пускает\n",
                reach.Name);
        case State::kLate:
            return base::Format(
                "Программа не поднялась: X-сервер дисплея X %q (DISPLAY) не ответил за %d с\n",
                reach.Name, static_cast<int>(node::kDisplayStartLimit.count()));
        case State::kRefused:
            return base::Format(
                "Программа не поднялась: X-сервер дисплея X %q (DISPLAY) не пускает: %s\n",
                reach.Name, reach.Reason);
        case State::kNoScreen:
            return base::Format(
                "Программа не поднялась: у X-сервера дисплея X %q (DISPLAY) нет такого экрана: "
                "экранов у него %d\n",
                reach.Name, reach.Screens);
        // An open display leaves the switch for the empty string below, which callers read as no
        // trouble.
        case State::kOpen:
            break;
    }
    return "";
}

std::optional<std::string> installPrefix(const std::string& exe,
                                         const std::function<bool(const std::string&)>& exists) {
    namespace fs = std::filesystem;
    const fs::path p(exe);
    // A relative path is refused, since its prefix would depend on the current folder.
    if (exe.empty() || !p.is_absolute()) return std::nullopt;
    // Purely textual, with no links resolved: /usr/bin/x gives the folder /usr/bin and the prefix
    // /usr, and the desktop entry is then looked for under /usr/share/applications.
    const fs::path bin = p.parent_path();
    if (bin.filename() != "bin") return std::nullopt;
    const fs::path prefix = bin.parent_path();
    if (!exists((prefix / "share" / "applications" / "zelmoran.desktop").string()))
        return std::nullopt;
    return prefix.string();
}

}  // namespace app
