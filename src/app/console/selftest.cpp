#include "app/console/selftest.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"

namespace app {

std::string selfTestLines(const node::DisplayLook& look) {
    const bool reached = look.Unreached.empty();
    std::string out = "Мышь и клавиатура (XTEST): ";
    if (!reached) {
        out += "НЕТ — " + look.Unreached;
    } else {
        out += look.XTest ? "есть" : "НЕТ — у X-сервера нет расширения XTEST";
    }
    out += "\nВвод доходит: ";
    out += look.PointerMoved ? "да" : "НЕТ";
    out += "\nЗапись экрана: ";
    out += look.Screens > 0 ? base::Format("есть, экранов видно %d", look.Screens)
                            : "НЕТ — " + (reached ? look.ScreenWhy : look.Unreached);
    // The X server has no secure input mode that would hide keystrokes from
    // other clients.
    out += "\nЗащищённый ввод сейчас: выключен";
    return out;
}

std::string selfTest(node::Platform& platform) {
    // The whole report takes at most 10 s: the display gets 7 of them, logind
    // what is left (at least 3).
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const node::DisplayLook look = platform.ProbeDisplay({.Limit = seconds(7), .Try = true});
    const auto left = seconds(10) - duration_cast<milliseconds>(steady_clock::now() - start);
    return selfTestLines(look) + "\n" +
           platform.ShutdownReport(std::max(duration_cast<milliseconds>(left), milliseconds(3000)));
}

}  // namespace app
