// zelmoran: the program. -serve runs host mode: this computer's services and
// its relay registration.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string_view>
#include <thread>

#include "app/hostmode.h"
#include "app/init.h"
#include "app/uilang.h"
#include "base/log.h"
#include "node/hostenv.h"

int main(int argc, char** argv) {
    node::HostEnv env;
    app::initState(env);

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
    app::initLang(env);
    if (!serve) {
        std::fprintf(stderr,
                     "usage: zelmoran -serve\n"
                     "  runs host mode: the command and screen services and the relay loop\n");
        return 2;
    }
    // Interrupt and terminate end host mode cleanly, so that sessions release
    // what their viewers hold; every thread inherits the blocked mask.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    if (auto id = env.EnsureIdentity(); !id) {
        base::Logf("%v", id.error());
        return 1;
    }
    auto host = app::HostMode::Open(env);
    if (!host) {
        base::Logf("Хост не запустился: %v", host.error());
        return 1;
    }
    std::thread signals([&] {
        int sig = 0;
        sigwait(&quit, &sig);
        (*host)->Stop();
    });
    const auto result = (*host)->Run();
    pthread_kill(signals.native_handle(), SIGTERM);  // wakes the waiter if no signal came
    signals.join();
    if (!result) {
        base::Logf("Хост остановлен: %v", result.error());
        return 1;
    }
    return 0;
}
