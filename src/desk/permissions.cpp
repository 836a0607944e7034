/*
 * Describes what the host needs from the display and network as fixed rows, and picks out those
 * that a look at the display found lacking. Missing selects rows by their position in the list All
 * builds, so the order there is a contract between the two. Request checks just the kind.
 */
#include "desk/permissions.h"

#include "base/format.h"

namespace desk {

std::vector<Permission> tcc::All() const {
    return {
        {"screen", "Съёмка экрана",
         "Доступ к X-дисплею с DAMAGE и XFIXES (DISPLAY, xauth или xhost): программа "
         "должна работать в сеансе X11 с заданным DISPLAY, на X-сервере, который её "
         "пускает и знает оба расширения; затем перезапустите программу — разрешение "
         "подхватывается только при запуске."},
        {"input", "Мышь и клавиатура",
         "Доступ к X-дисплею с XTEST (DISPLAY, xauth или xhost): программа должна работать "
         "в сеансе X11 с заданным DISPLAY, на X-сервере, который её пускает и знает XTEST. "
         "Без него мышь и клавиатура не двигаются, хотя система отвечает «успешно»."},
        {"network", "Локальная сеть",
         "Система её здесь не спрашивает, из программы её не запросить. Если включён брандмауэр, "
         "пропустите вручную: UDP 8888 и TCP 8889–8892."},
    };
}

std::vector<Permission> tcc::Missing(const DisplayAccess& look) const {
    // After a time-out both flags still hold their default false, which would wrongly list both
    // rows.
    if (look.Late) return {};
    const std::vector<Permission> all = All();
    std::vector<Permission> out;
    // Row 0 is screen and row 1 is input; Capture true with Input false returns row 1 alone.
    if (!look.Capture) out.push_back(all[0]);
    if (!look.Input) out.push_back(all[1]);
    return out;
}

base::Status tcc::Request(const Permission& p) const {
    if (p.Kind == "screen" || p.Kind == "input" || p.Kind == "network") return {};
    return base::Fail(base::Errorf("неизвестное разрешение %q", p.Kind));
}

}  // namespace desk
