#include "desk/permissions.h"

#include "base/format.h"

namespace desk {

std::vector<Permission> tcc::All() const {
    return {
        {"screen", "Съёмка экрана",
         "Запустите Zelmoran в сеансе X11: переменная DISPLAY должна называть дисплей, к "
         "которому у вас есть доступ (xauth или xhost), а X-сервер — поддерживать расширения "
         "DAMAGE и XFIXES. Потом перезапустите программу — дисплей открывается только при "
         "запуске."},
        {"input", "Мышь и клавиатура",
         "Нужен X-дисплей из DISPLAY, к которому у вас есть доступ (xauth или xhost), с "
         "расширением XTEST. Без него мышь и клавиатура не двигаются."},
        {"network", "Локальная сеть",
         "Спрашивать нечего: другие компьютеры находят этот по UDP 8888 и подключаются по TCP "
         "8889–8892. Если включён брандмауэр, пропустите эти порты."},
    };
}

std::vector<Permission> tcc::Missing(const DisplayLook& look) const {
    if (look.Late) return {};
    const bool reached = look.Unreached.empty();
    const std::vector<Permission> all = All();
    std::vector<Permission> out;
    if (!reached || !look.Damage || !look.XFixes) out.push_back(all[0]);
    if (!reached || !look.XTest) out.push_back(all[1]);
    return out;
}

base::Status tcc::Request(const Permission& p) const {
    if (p.Kind == "screen" || p.Kind == "input" || p.Kind == "network") return {};
    return base::Fail(base::Errorf("неизвестное разрешение %q", p.Kind));
}

}  // namespace desk
