// zelmoran: the program. Host mode (-serve) runs this computer's services;
// the window application and the console tools are still to come.
#include <cstdio>
#include <string_view>

#include "app/hostmode.h"
#include "app/init.h"
#include "base/log.h"

int main(int argc, char** argv) {
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-serve" || arg == "--serve") {
            serve = true;
        } else {
            std::fprintf(stderr, "zelmoran: unknown flag %s\n", argv[i]);
            serve = false;
            break;
        }
    }
    if (!serve) {
        std::fprintf(stderr,
                     "usage: zelmoran -serve\n"
                     "  runs host mode: the command and screen services and the relay loop\n");
        return 2;
    }
    app::initState();
    if (auto id = app::ensureIdentity(); !id) {
        base::Logf("%v", id.error());
        return 1;
    }
    auto host = app::HostMode::Open();
    if (!host) {
        base::Logf("Хост не запустился: %v", host.error());
        return 1;
    }
    if (auto r = (*host)->Run(); !r) {
        base::Logf("Хост остановлен: %v", r.error());
        return 1;
    }
    return 0;
}
