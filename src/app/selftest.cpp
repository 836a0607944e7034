#include "app/selftest.h"

#include <algorithm>
#include <chrono>

#include "base/format.h"
#include "host/logindpower.h"
#include "host/selfprobe.h"

namespace app {

std::string selfTestLines(const host::SelfProbe& p) {
    std::string out = "Мышь и клавиатура (XTEST): ";
    out += p.InputWhy.empty() ? "есть" : "НЕТ — " + p.InputWhy;
    out += "\nВвод доходит: ";
    out += p.PointerMoved ? "да" : "НЕТ";
    out += "\nЗапись экрана: ";
    out +=
        p.Screens > 0 ? base::Format("есть, экранов видно %d", p.Screens) : "НЕТ — " + p.ScreenWhy;
    // The X server has no secure input mode that would hide keystrokes from
    // other clients.
    out += "\nЗащищённый ввод сейчас: выключен";
    return out;
}

std::string selfTest() {
    // The whole report takes at most 10 s: the display gets 7 of them, logind
    // what is left (at least 3).
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const host::SelfProbe probe = host::ProbeSelf(seconds(7));
    const auto left = seconds(10) - duration_cast<milliseconds>(steady_clock::now() - start);
    host::LogindPower::Options opts;
    opts.QueryLimit = std::max(duration_cast<milliseconds>(left), milliseconds(3000));
    return selfTestLines(probe) + "\n" + host::LogindPower(opts).ShutdownReport();
}

}  // namespace app
