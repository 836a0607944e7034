// zelmoran: the program. The command line picks one mode: a password tool,
// the self-test, host mode, the window application or the console viewer.
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/hostmode.h"
#include "app/init.h"
#include "app/mode.h"
#include "app/options.h"
#include "app/password.h"
#include "app/selftest.h"
#include "app/uilang.h"
#include "base/log.h"
#include "node/hostenv.h"

namespace {

std::string runningExe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

int serve(node::HostEnv& env) {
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

}  // namespace

int main(int argc, char** argv) {
    node::HostEnv env;
    app::initState(env);

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const app::Parsed parsed = app::parseArgs(args);
    app::blankSecrets(argv, parsed.Secrets);
    switch (parsed.How) {
        case app::Parsed::End::Help:
            app::printErr(app::usage());
            return 0;
        case app::Parsed::End::Bad:
            app::printErr(parsed.Error + "\n" + app::usage());
            return 2;
        case app::Parsed::End::Run:
            break;
    }
    const app::Options& o = parsed.Opts;
    app::initLang(env);

    const app::Mode mode = app::chooseMode(o);
    switch (mode) {
        case app::Mode::Password:
            return *app::managePassword(env, o.SetPass, o.NoPass, o.CheckPass);
        case app::Mode::SelfTest:
            app::printOut(app::selfTest() + "\n");
            return 0;
        default:
            break;
    }
    // An installed program has no terminal anyone reads: its output goes to
    // the log file.
    if (app::inBundle(runningExe())) app::logToFile();
    if (mode == app::Mode::Serve) return serve(env);
    app::printOut(mode == app::Mode::Window ? "Оконное приложение ещё не собрано.\n"
                                            : "Консольный просмотр ещё не собран.\n");
    return 1;
}
