// zelmoran: the program. The command line picks one mode: a password tool,
// the self-test, host mode, the window application or the console viewer.
#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/console.h"
#include "app/consoleviewer.h"
#include "app/dialogs.h"
#include "app/files/filesbridge.h"
#include "app/init.h"
#include "app/instance.h"
#include "app/mainwindow/connect.h"
#include "app/mainwindow/mainbridge.h"
#include "app/mode.h"
#include "app/options.h"
#include "app/password.h"
#include "app/remote/remotesound.h"
#include "app/remote/windowbridge.h"
#include "app/selftest.h"
#include "app/serve.h"
#include "app/settings/settingsform.h"
#include "app/ui/activation.h"
#include "app/ui/dialogs.h"
#include "app/ui/filemanager.h"
#include "app/ui/filesnative.h"
#include "app/ui/loopexit.h"
#include "app/ui/nativemain.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/remotenative.h"
#include "app/ui/settingswindow.h"
#include "app/ui/syspowerwatch.h"
#include "app/ui/textboard.h"
#include "app/ui/wizardwindow.h"
#include "app/uilang.h"
#include "app/viewerenv.h"
#include "app/wizard/wizard.h"
#include "app/wizard/wizardbridge.h"
#include "base/log.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/hostenv.h"
#include "node/relay/online.h"
#include "platform/qt/desktop.h"
#include "view/picture.h"

namespace {

// What every remote-control window of the viewer is given: its book and its
// one sound link, made for the first window.
app::RemoteOptions remoteOptions(app::ViewerEnv& viewer, node::Platform& platform) {
    if (!viewer.Sound) viewer.Sound = app::newRemoteSound(platform);
    app::RemoteOptions o;
    o.Book = viewer.Book;
    o.Sound = viewer.Sound;
    return o;
}

std::string runningExe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// This process as the one instance of its configuration folder: the lock
// (empty when the lock file cannot be had: the process runs unchecked), or
// nullopt when another instance runs; that is logged, and woken first when
// wake is given.
std::optional<std::optional<app::InstanceLock>> takeInstance(
    const std::function<void()>& wake = {}) {
    auto taken = app::InstanceLock::Take(desk::ConfigDir());
    if (!taken) {
        base::Logf("%v", taken.error());
        return std::optional<app::InstanceLock>();
    }
    if (taken->lock) return std::move(taken->lock);
    if (wake) wake();
    base::Logf("%s", app::otherInstanceLine(taken->other));
    return std::nullopt;
}

// Hidden host mode: the services serve until interrupt or terminate, which
// stop them in order (each session lets go of what its viewer held) and end
// the process with 0; a host mode that cannot start ends it with 1. After
// the first listener has ended, the others go on serving.
int serve(node::HostEnv& env, node::Platform& platform, int argc, char** argv) {
    // The signals are blocked in every thread (each inherits the mask); one
    // thread waits for them.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    const auto instance = takeInstance();
    if (!instance) return 0;

    // Without an X server there is no host mode to run (capture and input
    // need one), nor a clipboard; Qt would end the process: the start's
    // error is reported without it.
    if (!platform.DisplayAnswers()) {
        app::Server server(env, platform, {});
        if (auto r = server.serve(true); !r) {
            base::Logf("Сервер остановился: %v", r.error());
            return 1;
        }
        return 0;
    }
    // The clipboard and the power watch live on Qt's thread, this one; host
    // mode serves on its own. The power events outlive the watch, which the
    // application object owns.
    app::PowerEvents power;
    QGuiApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    app::ServeDeps deps;
    deps.Board = platform.OpenBoard(mainThread);
    if (!deps.Board) base::Logf("Буфер обмена: общего буфера нет — обмен буфером выключен");
    deps.ObservePower = [&mainThread, &power] { ui::sysPowerObserve(mainThread, power); };
    deps.PowerTold = [&mainThread] { ui::sysPowerTold(mainThread); };
    deps.Power = &power;
    app::Server server(env, platform, std::move(deps));

    std::atomic<bool> failed = false;
    std::thread signals([&] {
        int sig = 0;
        sigwait(&quit, &sig);
        // A terminate during a log-out, restart or shutdown is told to the
        // viewers before they are let go.
        if (!failed) (void)ui::sysPowerSystemQuit(power);
        server.Stop();
        mainThread.Post([] { QCoreApplication::quit(); });
    });
    std::thread serving([&] {
        auto r = server.serve(true);
        if (r) return;
        if (server.started()) {
            base::Logf("Раздача остановилась: %v", r.error());
            return;
        }
        base::Logf("Сервер остановился: %v", r.error());
        failed = true;
        pthread_kill(signals.native_handle(), SIGTERM);  // ends the waiter
    });
    {
        const ui::LoopExitGuard xGone;
        qt.exec();
    }
    serving.join();
    signals.join();
    return failed ? 1 : 0;
}

// The window application: host mode serves in the background while the main
// window runs on this thread; the process ends when the window application
// quits for good.
int runWindow(node::HostEnv& env, app::ViewerEnv& viewer, node::Platform& platform, int argc,
              char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        app::printErr("Программа не поднялась: нет дисплея X (DISPLAY не задан)\n");
        return 1;
    }
    // The identity (a new key is written to disk on a first start) is made
    // while Qt connects to the display; the window waits for both.
    base::Status id;
    std::thread identity([&env, &id] { id = env.EnsureIdentity(); });
    // The first widget to measure text reads the font configuration (every
    // configuration file and font cache): read here while Qt connects to the
    // display, the window's construction finds it ready. Qt's own reading
    // later takes the same one.
    const std::jthread fonts([] { (void)FcInit(); });
    // Outlives the power watch, which the application object owns.
    app::PowerEvents power;
    QApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    identity.join();
    if (!id) {
        base::Logf("Программа не поднялась: %v", id.error());
        return 1;
    }
    const std::string activation = ui::activationName(desk::ConfigDir());
    const auto instance = takeInstance([&activation] { (void)ui::wakeInstance(activation); });
    if (!instance) return 0;

    // Host mode opens on its own thread: the window does not wait for its
    // display connection and listeners. An end before it runs keeps it from
    // running.
    // One clipboard for host mode and the remote-control windows.
    const std::shared_ptr<node::Board> board = platform.OpenBoard(mainThread);
    app::ServeDeps serveDeps;
    serveDeps.Board = board;
    serveDeps.ObservePower = [&mainThread, &power] { ui::sysPowerObserve(mainThread, power); };
    serveDeps.PowerTold = [&mainThread] { ui::sysPowerTold(mainThread); };
    serveDeps.Power = &power;
    app::Server server(env, platform, std::move(serveDeps));
    std::thread serving([&server] { server.serveAlongside(false); });

    app::mainOpts opts;
    opts.Number = [&env] { return env.MyNumber(); };
    opts.Online = [&env](const std::vector<std::string>& ids) {
        std::map<std::string, bool> on;
        for (const auto& id : node::RelayOnline(env, ids))
            on[id] = true;
        return on;
    };
    opts.Warning = [&env] { return app::serverWarning(env.PasswordRequired()); };
    app::ModelDeps deps;
    deps.Book = viewer.Book;
    deps.SelfID = [&env] {
        const auto id = env.HostIdentity();
        return id ? id->ID : std::string();
    };
    deps.Board = std::make_shared<ui::QtTextBoard>();

    ui::NativeDialogsQt dialogsNative(mainThread);
    const app::Dialogs dialogs(dialogsNative);
    deps.askName = [&dialogs](const std::string& title, const std::string& text,
                              const std::string& initial) {
        return dialogs.askName(title, text, initial);
    };
    // The confirmation answers Yes or Cancel; the menu's caption ("Forget…")
    // is no button's.
    deps.confirm = [&dialogs](const std::string& title, const std::string& text,
                              const std::string&) { return dialogs.confirm(title, text); };

    // The files window, one for the process: opened by the connect flow for
    // a connection of its own, by the remote window for the session's.
    app::FilesBridge filesBridge;
    ui::FilesNativeQt filesNative(mainThread, filesBridge, desk::ConfigDir() + "/window.ini");
    filesBridge.setNative(filesNative);

    // The remote-control window the connect flow opens, one at a time.
    app::RemoteOptions remoteOpts = remoteOptions(viewer, platform);
    if (board) {
        remoteOpts.Board = board;
        remoteOpts.Env = &env;
    }
    app::WindowBridge remoteBridge(std::move(remoteOpts));
    ui::RemoteNativeQt remoteNative(mainThread, remoteBridge);
    remoteBridge.setNative(remoteNative);
    remoteBridge.setOpenFiles([&filesBridge](std::shared_ptr<app::Conn> c) {
        filesBridge.openFiles(std::move(c), false);
    });

    app::MainBridge bridge;

    // The settings window, one for the process.
    ui::SettingsNativeQt settingsNative(mainThread);
    app::SettingsDeps sd = app::defaultSettingsDeps(env, platform);
    sd.Retitle = [&bridge] { bridge.retitleMain(); };
    app::SettingsForm settings(std::move(sd), settingsNative);
    settingsNative.setCallbacks(settings);
    opts.OnSettings = [&settings, &bridge] {
        if (auto shown = settings.showSettings(); !shown)
            bridge.pushStatus(lang::T("main.status.settings.failed", shown.error()));
    };

    // The setup assistant: from the menu, and by itself when it is due at
    // the first showing of the window.
    ui::WizardNativeQt wizardNative(mainThread);
    app::WizardDeps wd = app::defaultWizardDeps(env, platform);
    wd.OnMain = [&mainThread](std::function<void()> fn) { mainThread.Post(std::move(fn)); };
    wd.ShowItems = ui::showItems;
    app::WizardBridge wizard(std::move(wd), wizardNative);
    wizardNative.setCallbacks(wizard);
    opts.OnWizard = [&wizard] { wizard.showWizard(); };
    opts.OnOpened = [&wizard] { wizard.maybeShowWizard(); };

    app::ConnectFlow::Deps fd;
    fd.OpenRemote = [&remoteBridge](std::shared_ptr<app::Conn> c, const std::string& title) {
        remoteBridge.openRemote(std::move(c), std::make_shared<view::Screen>(), title, 0);
    };
    fd.OpenFiles = [&filesBridge](std::shared_ptr<app::Conn> c) {
        filesBridge.openFiles(std::move(c), true);
    };
    fd.Book = viewer.Book;
    fd.Dial.Relay = env.RelayAddress();
    fd.Dial.Keys = viewer.Keys;
    fd.Native = &dialogsNative;
    fd.Sink = &bridge;
    // Attempts still waiting for the main thread when its loop ends give up.
    fd.Main = &mainThread;
    app::ConnectFlow flow(std::move(fd));
    // Dials still under way when the main loop ends stop at once.
    QObject::connect(&qt, &QCoreApplication::aboutToQuit, [&flow] { flow.loopEnded(); });
    opts.OnConnect = [&flow](const node::ListEntry& entry, bool files) {
        flow.connectFromMain(entry, files);
    };
    ui::MainWindowOptions wo;
    wo.SettingsFile = desk::ConfigDir() + "/window.ini";
    wo.RemoteShutdown = [&remoteNative] { remoteNative.uiRemoteShutdown(); };
    ui::NativeMainQt native(mainThread, bridge, wo);
    // Restart: the relaunch shell is running; this process quits for good.
    wizard.setExit([&native](int) { native.uiMainQuit(); });
    const ui::ActivationServer woken(activation, [&native] {
        if (native.window() != nullptr) native.window()->showWindow();
    });
    wizard.maybeShowWizard();
    const auto ran = [&] {
        const ui::LoopExitGuard xGone;
        return bridge.runMainWindow(native, std::move(opts), std::move(deps),
                                    [&env] { return env.EnsureIdentity(); });
    }();
    // The session's threads draw into the remote window: they end before it goes.
    remoteBridge.close();
    filesBridge.close();

    // A quit during a log-out, restart or shutdown is told to the viewers
    // before host mode lets them go.
    (void)ui::sysPowerSystemQuit(power);
    server.Stop();
    serving.join();
    if (!ran) {
        base::Logf("%v", ran.error());
        return 1;
    }
    return 0;
}

// The console viewer's window run: the remote-control window alone on this
// thread; closing it ends the application loop and the run.
int runRemoteWindow(app::ViewerEnv& viewer, node::Platform& platform, int argc, char** argv,
                    std::shared_ptr<app::Conn> c, const std::string& title, std::int64_t mon) {
    QApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    app::WindowBridge bridge(remoteOptions(viewer, platform));
    ui::RemoteNativeQt native(mainThread, bridge);
    bridge.setNative(native);
    bridge.runWindow(std::move(c), std::make_shared<view::Screen>(), title, mon);
    // The session's threads draw into the window: they end before it goes.
    bridge.close();
    return 0;
}

// The console viewer's files run: the files window alone on this thread;
// closing it ends the application loop, the run and the connection.
int runFilesWindow(int argc, char** argv, std::shared_ptr<app::Conn> c) {
    QApplication qt(argc, argv);
    ui::QtMainThread mainThread;
    app::FilesBridge bridge;
    ui::FilesNativeQt native(mainThread, bridge, desk::ConfigDir() + "/window.ini");
    bridge.setNative(native);
    bridge.runFilesWindow(std::move(c));
    // Listings and copies still running push nothing into the window now.
    bridge.close();
    return 0;
}

bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Qt's font and D-Bus libraries keep caches for the life of the process that
// they never free; the leak checker of the sanitizer build is told so.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libdbus-1.so\n";
}
#endif

int main(int argc, char** argv) {
    node::HostEnv env;
    // The one platform every mode opens its back-ends through.
    const std::unique_ptr<node::Platform> desktop = platform::Desktop();
    app::initState(env);
    // The viewer's context, beside the host's: the address book, the keys the
    // handshakes learn, the sound link.
    app::ViewerEnv viewer = app::loadViewerEnv();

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
            app::printOut(app::selfTest(*desktop) + "\n");
            return 0;
        default:
            break;
    }
    // An installed program has no terminal anyone reads: its output goes to
    // the log file.
    if (app::inBundle(runningExe())) app::logToFile();
    if (mode == app::Mode::Serve) return serve(env, *desktop, argc, argv);
    if (mode == app::Mode::Window) return runWindow(env, viewer, *desktop, argc, argv);
    app::ConsoleDeps deps;
    deps.Dial.Relay = env.RelayAddress();
    deps.Dial.Keys = viewer.Keys;
    deps.Book = viewer.Book;
    // Without an X display the console program has no window to open.
    if (haveDisplay()) {
        deps.RunWindow = [&viewer, &desktop, argc, argv](std::shared_ptr<app::Conn> c,
                                                         const std::string& title,
                                                         std::int64_t mon) {
            return runRemoteWindow(viewer, *desktop, argc, argv, std::move(c), title, mon);
        };
        deps.RunFiles = [argc, argv](std::shared_ptr<app::Conn> c) {
            return runFilesWindow(argc, argv, std::move(c));
        };
    }
    return app::runConsoleViewer(o, deps);
}
