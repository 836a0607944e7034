// zelmoran: the program. The command line picks one mode: a password tool,
// the self-test, host mode, the window application or the console viewer.
#include <fontconfig/fontconfig.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/console/consoleviewer.h"
#include "app/console/passwordtools.h"
#include "app/console/selftest.h"
#include "app/displayreturn.h"
#include "app/files/filesbridge.h"
#include "app/host/serve.h"
#include "app/init.h"
#include "app/instance.h"
#include "app/mainwindow/connect.h"
#include "app/mainwindow/mainbridge.h"
#include "app/mode.h"
#include "app/options.h"
#include "app/output.h"
#include "app/remote/windowbridge.h"
#include "app/settings/settingsform.h"
#include "app/termwatch.h"
#include "app/text/dialogs.h"
#include "app/text/uilang.h"
#include "app/ui/activation.h"
#include "app/ui/dialogs.h"
#include "app/ui/filemanager.h"
#include "app/ui/filesnative.h"
#include "app/ui/loopexit.h"
#include "app/ui/nativemain.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/qtstart.h"
#include "app/ui/remotenative.h"
#include "app/ui/sessionend.h"
#include "app/ui/settingswindow.h"
#include "app/ui/syspowerwatch.h"
#include "app/ui/textboard.h"
#include "app/ui/wizardwindow.h"
#include "app/viewerenv.h"
#include "app/wizard/shownote.h"
#include "app/wizard/wizard.h"
#include "app/wizard/wizardbridge.h"
#include "base/format.h"
#include "base/log.h"
#include "base/mainthread.h"
#include "base/timers.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "node/clip/tempdirs.h"
#include "node/hostenv.h"
#include "node/relay/online.h"
#include "node/sound/sessionsound.h"
#include "platform/qt/desktop.h"
#include "view/picture.h"

namespace {

// What every remote-control window of the viewer is given: its book, its
// one sound link, made here for the first window, and the clipboard it exchanges
// with the other computer (none when board is null), with the process's
// timer for the removal of fetched files (null: each window's own).
app::RemoteOptions remoteOptionsMakingSound(app::ViewerEnv& viewer, node::Platform& platform,
                                            std::shared_ptr<node::Board> board,
                                            std::shared_ptr<base::Timers> clipRemovals = {}) {
    if (!viewer.Sound) {
        viewer.Sound = std::make_shared<node::LinkedSessionSound>(
            [&platform](node::AudioFormat format, int slots) {
                return platform.OpenPlayer(format, slots);
            });
    }
    app::RemoteOptions o;
    o.Book = viewer.Book;
    o.Sound = viewer.Sound;
    if (board) {
        o.Board = std::move(board);
        o.Env = viewer.Shared.get();
        o.ClipRemovals = std::move(clipRemovals);
    }
    return o;
}

// The remote-control window and the files window of the viewer, built and
// wired the same way for the window application and the console viewer: the
// remote window's Files button opens the files window for the session's
// computer. Made on the Qt thread after the QApplication.
struct ViewerWindows {
    // clipRemovals: the process's timer for the removal of fetched files
    // (null: each window's own).
    ViewerWindows(base::MainThread& main, app::ViewerEnv& viewer, node::Platform& platform,
                  std::shared_ptr<node::Board> board,
                  std::shared_ptr<base::Timers> clipRemovals = {})
        : FilesNative(main, Files, desk::ConfigDir() + "/window.ini"),
          Remote(remoteOptionsMakingSound(viewer, platform, std::move(board),
                                          std::move(clipRemovals))),
          RemoteNative(main, Remote) {
        Files.setNative(FilesNative);
        Remote.setNative(RemoteNative);
        Remote.setOpenFiles(
            [this](std::shared_ptr<node::HostConn> c) { Files.openFiles(std::move(c), false); });
    }
    ViewerWindows(const ViewerWindows&) = delete;
    ViewerWindows& operator=(const ViewerWindows&) = delete;

    // The session's threads draw into the windows: they end before the
    // windows go.
    void close() {
        Remote.close();
        Files.close();
    }

    app::FilesBridge Files;
    ui::FilesNativeQt FilesNative;
    app::WindowBridge Remote;
    ui::RemoteNativeQt RemoteNative;
};

// A run killed during a paste leaves its clipboard folders behind: a start
// removes those of runs that have ended.
void removeEndedClipDirs() {
    const node::EndedClipDirs ended = node::RemoveEndedClipDirs();
    if (ended.Removed > 0) {
        base::Logf("Буфер обмена: убраны временные папки прошлых запусков: %d", ended.Removed);
    }
    for (const base::Error& e : ended.Failed) {
        base::Logf("Буфер обмена: временную папку прошлого запуска не убрать: %v", e);
    }
}

std::string runningExe() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// This process as the one instance of its configuration folder: the lock
// (empty when the lock file cannot be had: the process runs unchecked), or
// nullopt when another instance runs; that is logged, and woken first when
// wake is given (the line then tells whether its window came forward).
std::optional<std::optional<app::InstanceLock>> takeInstance(
    const std::function<base::Status()>& wake = {}) {
    auto taken = app::InstanceLock::Take(desk::ConfigDir());
    if (!taken) {
        base::Logf("%v", taken.error());
        return std::optional<app::InstanceLock>();
    }
    if (taken->lock) return std::move(taken->lock);
    if (wake) {
        if (auto woken = wake(); !woken) {
            base::Logf("%s", app::otherInstanceUnwokenLine(taken->other, woken.error()));
            return std::nullopt;
        }
    }
    base::Logf("%s", app::otherInstanceLine(taken->other));
    return std::nullopt;
}

// Host mode without an X server: capture and input need one, so this start
// only reports why host mode cannot run (Qt would end the process instead).
// reach is the start's look at the display, which host mode's opening takes
// rather than wait for a silent server again.
int serveWithoutDisplay(node::HostEnv& env, node::Platform& platform,
                        const node::DisplayReach& reach) {
    // No watcher runs here: a signal ends this start at once.
    app::ServeDeps deps;
    deps.Reach = reach;
    app::Server server(env, platform, std::move(deps));
    if (auto r = server.serve(true); !r) {
        base::Logf("Сервер остановился: %v", r.error());
        return 1;
    }
    return 0;
}

// What the main window is built from: its options, the list's dependencies,
// the modal dialogs, the settings window, the setup assistant and the
// connect flow, wired to each other and to the viewer's windows. Made on the
// Qt thread after the QApplication; the viewer's windows and the power
// events outlive it.
struct MainWindowParts {
    struct From {
        node::HostEnv& Env;
        app::ViewerEnv& Viewer;
        node::Platform& Platform;
        ui::QtMainThread& Main;
        QApplication& Qt;
        ViewerWindows& Windows;
        app::PowerEvents& Power;
        const ui::SessionEnd& SessionEnd;
        // The login service (-serve); shown: its window comes up at start.
        bool Hidden;
        bool Shown;
    };

    explicit MainWindowParts(const From& in)
        : DialogsNative(in.Main),
          Dialogs(DialogsNative),
          SettingsNative(in.Main),
          Settings(settingsDeps(in), SettingsNative),
          WizardNative(in.Main),
          Wizard(wizardDeps(in), WizardNative),
          Flow(flowDeps(in)),
          Native(in.Main, Bridge, windowOptions(in)) {
        SettingsNative.setCallbacks(Settings);
        WizardNative.setCallbacks(Wizard);
        // Dials still under way when the main loop ends stop at once.
        QObject::connect(&in.Qt, &QCoreApplication::aboutToQuit, [this] { Flow.loopEnded(); });
        // Restart: the relaunch shell is running; this process quits for good.
        Wizard.setExit([this](int) { Native.uiMainQuit(); });
        fillOptions(in);
        fillDeps(in);
    }
    MainWindowParts(const MainWindowParts&) = delete;
    MainWindowParts& operator=(const MainWindowParts&) = delete;

    app::mainOpts Opts;
    app::ModelDeps Deps;
    app::MainBridge Bridge;
    ui::NativeDialogsQt DialogsNative;
    const app::Dialogs Dialogs;
    // The settings window, one for the process.
    ui::SettingsNativeQt SettingsNative;
    app::SettingsForm Settings;
    // The setup assistant: from the menu, and by itself when it is due at
    // the first showing of the window.
    ui::WizardNativeQt WizardNative;
    app::WizardBridge Wizard;
    app::ConnectFlow Flow;
    ui::NativeMainQt Native;

  private:
    app::SettingsDeps settingsDeps(const From& in) {
        app::SettingsDeps sd = app::defaultSettingsDeps(in.Env, in.Platform);
        sd.Retitle = [this] { Bridge.retitleMain(); };
        return sd;
    }

    app::WizardDeps wizardDeps(const From& in) {
        app::WizardDeps wd = app::defaultWizardDeps(in.Env, in.Platform);
        wd.OnMain = [&main = in.Main](std::function<void()> fn) { main.Post(std::move(fn)); };
        wd.ShowItems = ui::showItems;
        // Restart starts the login service again as the login service, which
        // then shows its window.
        if (in.Hidden) {
            wd.RestartArgs = {"-serve"};
            wd.ShowNote = app::showNotePath();
        }
        return wd;
    }

    app::ConnectFlow::Deps flowDeps(const From& in) {
        app::ConnectFlow::Deps fd;
        fd.OpenRemote = [&windows = in.Windows](std::shared_ptr<node::HostConn> c,
                                                const std::string& title) {
            windows.Remote.openRemote(std::move(c), std::make_shared<view::Screen>(), title, 0);
        };
        fd.OpenFiles = [&windows = in.Windows](std::shared_ptr<node::HostConn> c) {
            windows.Files.openFiles(std::move(c), true);
        };
        fd.Book = in.Viewer.Book;
        fd.Dial = in.Viewer.Dial();
        fd.Native = &DialogsNative;
        fd.Sink = &Bridge;
        // Attempts still waiting for the main thread when its loop ends give up.
        fd.Main = &in.Main;
        return fd;
    }

    static ui::MainWindowOptions windowOptions(const From& in) {
        ui::MainWindowOptions wo;
        wo.SettingsFile = desk::ConfigDir() + "/window.ini";
        wo.RemoteShutdown = [&windows = in.Windows] { windows.RemoteNative.uiRemoteShutdown(); };
        // A logout, restart or shutdown ends the process (the viewers told); an
        // ordinary quit hides the window where a tray can bring it back.
        wo.SystemQuit = [&power = in.Power, &sessionEnd = in.SessionEnd] {
            return ui::sysPowerSystemQuit(power, sessionEnd.ending()) != 0;
        };
        return wo;
    }

    void fillOptions(const From& in) {
        node::HostEnv& env = in.Env;
        Opts.Hidden = !in.Shown;
        Opts.Number = [&env] { return env.MyNumber(); };
        Opts.Online = [&env](const std::vector<std::string>& ids) {
            std::map<std::string, bool> on;
            for (const auto& id : node::RelayOnline(env, ids))
                on[id] = true;
            return on;
        };
        Opts.Warning = [&env] { return app::serverWarning(env.PasswordRequired()); };
        Opts.OnSettings = [this] {
            if (auto shown = Settings.showSettings(); !shown)
                Bridge.pushStatus(lang::T("main.status.settings.failed", shown.error()));
        };
        Opts.OnWizard = [this] { Wizard.showWizard(); };
        Opts.OnOpened = [this] { Wizard.maybeShowWizard(); };
        Opts.OnConnect = [this](const node::ListEntry& entry, bool files) {
            Flow.connectFromMain(entry, files);
        };
    }

    void fillDeps(const From& in) {
        node::HostEnv& env = in.Env;
        Deps.Book = in.Viewer.Book;
        Deps.SelfID = [&env] {
            const auto id = env.HostIdentity();
            return id ? id->ID : std::string();
        };
        Deps.Board = std::make_shared<ui::QtTextBoard>();
        Deps.askName = [this](const std::string& title, const std::string& text,
                              const std::string& initial) {
            return Dialogs.askName(title, text, initial);
        };
        // The confirmation answers Yes or Cancel; the menu's caption ("Forget…")
        // is no button's.
        Deps.confirm = [this](const std::string& title, const std::string& text,
                              const std::string&) { return Dialogs.confirm(title, text); };
    }
};

// The X display this process opens its windows on, as DISPLAY names it.
std::string displayName() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr ? display : "";
}

// The application object, on the display named display, which let the
// program in just now. Should Qt still not come up on it, the run ends as on
// a display that does not open: one line (the login service's log line when
// hidden), exit status 1, no abort; before runs first.
std::unique_ptr<QApplication> startWindows(int& argc, char** argv, const std::string& display,
                                           bool hidden, const std::function<void()>& before = {}) {
    return ui::startQt(argc, argv, [display, hidden, before](const std::string& why) {
        if (before) before();
        const std::string clause =
            base::Format("окна не открываются на дисплее X %q (DISPLAY): %s", display, why);
        if (hidden) {
            base::Logf("Сервер остановился: %s", clause);
        } else {
            app::printErr("Программа не поднялась: " + clause + "\n");
        }
        return 1;
    });
}

// The application: host mode serves in the background while the main window
// runs on this thread, shown, or hidden for the login service (-serve), which
// a later start of the window application brings forward (and a Restart
// from its setup assistant brings back shown). With a tray an ordinary quit
// only hides the window; without one it ends the process as the tray's Quit,
// the end of the session and SIGTERM/SIGINT do, in order: viewers told, what
// they held on this computer let go, listeners closed.
int runApp(node::HostEnv& env, app::ViewerEnv& viewer, node::Platform& platform, int argc,
           char** argv, bool hidden) {
    // Until host mode starts, a terminate or interrupt ends the start at once
    // (whatever mask this process inherited): nothing a viewer pressed is
    // held here yet, and the start may wait on the display.
    const sigset_t quit = app::QuitSignals();
    pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    // Kept before Qt takes its own options out of argv: a start afresh after
    // the display came back repeats this one.
    const std::vector<std::string> args(argv, argv + argc);
    const std::string display = displayName();

    std::optional<app::InstanceLock> held;
    // Whether the window comes up at start: always in the window
    // application; in the login service only after a Restart from its setup
    // assistant, which the user watched.
    bool shown = !hidden;
    if (hidden) {
        // The login service wakes nobody: a running instance already serves.
        auto instance = takeInstance();
        if (!instance) return 0;
        held = std::move(*instance);
        shown = app::takeShowNote(app::showNotePath());
        if (shown) base::Logf("Служба перезапущена из помощника настройки — окно открывается");
        if (const node::DisplayReach reach = platform.ReachDisplay(node::kDisplayStartLimit);
            !reach.Open())
            return serveWithoutDisplay(env, platform, reach);
    } else if (const std::string trouble =
                   app::displayTrouble(platform.ReachDisplay(node::kDisplayStartLimit));
               !trouble.empty()) {
        app::printErr(trouble);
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
    // Where the system bus watcher (ui/syspowerwatch.h) reports; outlives
    // that watcher, which the application object owns.
    app::PowerEvents power;
    const std::unique_ptr<QApplication> qtApp =
        startWindows(argc, argv, display, hidden, [&identity] { identity.join(); });
    QApplication& qt = *qtApp;
    ui::QtMainThread mainThread;
    identity.join();
    if (!id) {
        // Every failed start of the login service says so in its own words.
        base::Logf(hidden ? "Сервер остановился: %v" : "Программа не поднялась: %v", id.error());
        return 1;
    }
    const std::string activation = ui::activationName(desk::ConfigDir());
    if (!hidden) {
        auto instance = takeInstance([&activation] { return ui::wakeInstance(activation); });
        if (!instance) return 0;
        held = std::move(*instance);
    }
    // The session manager's word that the session ends, for the quit that
    // follows it.
    const ui::SessionEnd sessionEnd;
    removeEndedClipDirs();

    // One clipboard for host mode and the remote-control windows.
    const std::shared_ptr<node::Board> board = platform.OpenBoard(mainThread);
    if (!board) base::Logf("Буфер обмена: общего буфера нет — обмен буфером выключен");
    // The removals of the clipboard's temporary folders, host mode's and the
    // windows': a folder outlives the window that fetched it (a program may
    // still be copying from it) until its time or the end of this run.
    const auto clipRemovals = std::make_shared<base::Timers>(base::Timers::AtEnd::Run);
    app::ServeDeps serveDeps;
    serveDeps.Board = board;
    serveDeps.ClipRemovals = clipRemovals;
    serveDeps.ObservePower = [&mainThread, &power] { ui::sysPowerObserve(mainThread, power); };
    serveDeps.PowerTold = [&mainThread] { ui::sysPowerTold(mainThread); };
    serveDeps.Power = &power;
    app::Server server(env, platform, std::move(serveDeps));
    // From here on a terminate or interrupt waits for the signal watcher:
    // ending at once could leave keys a viewer pressed held down here. The
    // threads started from here on keep both blocked; the watcher unblocks
    // them on this thread.
    app::HoldQuitSignals();
    // Host mode opens on its own thread: the window does not wait for its
    // display connection and listeners. An end before it runs keeps it from
    // running.
    std::thread serving([&server, hidden] { server.serveAlongside(hidden); });

    // The remote-control window the connect flow opens, one at a time, and
    // the files window, one for the process: opened by the connect flow for
    // a connection of its own, by the remote window for the session's.
    ViewerWindows windows(mainThread, viewer, platform, board, clipRemovals);
    MainWindowParts mainParts(
        {env, viewer, platform, mainThread, qt, windows, power, sessionEnd, hidden, shown});
    // A start of the window application brings this instance's window
    // forward, hidden or not; showing it refreshes the list.
    const ui::ActivationServer woken(activation, [&mainParts] {
        if (mainParts.Native.window() != nullptr) mainParts.Native.window()->showWindow();
    });
    if (!woken.listening())
        base::Logf("Второй запуск не покажет это окно: сокет активации не создан: %v",
                   woken.failure());
    // The login service opens the assistant by itself only once its window
    // is shown.
    if (shown) mainParts.Wizard.maybeShowWizard();
    const auto ran = [&] {
        // The login service outlives its session's X server when one of the
        // same name answers again soon; the window application ends with it.
        const ui::LoopExitGuard xGone([&] {
            // The process is replaced or ends without its orderly end: the
            // clipboard's folders go now, which needs no display.
            clipRemovals->RunAll();
            if (hidden) {
                return app::afterDisplayLost(
                    display,
                    [&platform] { return platform.ReachDisplay(node::kDisplayStartLimit).Open(); },
                    args);
            }
            base::Logf("Дисплей X %q пропал: X-сервер ушёл — программа завершается", display);
            return 1;
        });
        return mainParts.Bridge.runMainWindow(mainParts.Native, std::move(mainParts.Opts),
                                              std::move(mainParts.Deps),
                                              [&env] { return env.EnsureIdentity(); });
    }();
    windows.close();

    // A quit during a log-out, restart or shutdown is told to the viewers
    // before host mode lets them go.
    (void)ui::sysPowerSystemQuit(power, sessionEnd.ending());
    server.Stop();
    serving.join();
    if (!ran) {
        base::Logf("%v", ran.error());
        return 1;
    }
    return 0;
}

// The console viewer's window run: the remote-control window alone on this
// thread, the same window the main window opens (the clipboard both ways, its
// Files button opening the files window for that computer, Quit); closing it
// ends the application loop and the run.
int runRemoteWindow(app::ViewerEnv& viewer, node::Platform& platform, int argc, char** argv,
                    std::shared_ptr<node::HostConn> c, const std::string& title, std::int64_t mon) {
    const std::unique_ptr<QApplication> qt = startWindows(argc, argv, displayName(), false);
    ui::QtMainThread mainThread;
    removeEndedClipDirs();
    const std::shared_ptr<node::Board> board = platform.OpenBoard(mainThread);
    if (!board) base::Logf("Буфер обмена: общего буфера нет — обмен буфером выключен");
    // The removals of the clipboard's fetched folders: the window's own.
    ViewerWindows windows(mainThread, viewer, platform, board);
    windows.Remote.runWindow(std::move(c), std::make_shared<view::Screen>(), title, mon);
    windows.close();
    return 0;
}

// The console viewer's files run: the files window alone on this thread;
// closing it ends the application loop, the run and the connection.
int runFilesWindow(int argc, char** argv, std::shared_ptr<node::HostConn> c) {
    const std::unique_ptr<QApplication> qt = startWindows(argc, argv, displayName(), false);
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
    return !displayName().empty();
}

// A console run that opens a window: not a picture, statistics or typing run.
bool opensWindow(const app::Options& o) {
    return o.Type.empty() && o.Shot.empty() && !o.NoWindow;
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
    // What the host and viewer halves share: the settings file and the texts.
    const auto shared = std::make_shared<node::SharedEnv>();
    node::HostEnv env(shared);
    // The one platform every mode opens its back-ends through.
    const std::unique_ptr<node::Platform> desktop = platform::Desktop();
    app::initState(*shared);
    // The viewer's context, beside the host's: the address book, the keys the
    // handshakes learn, the sound link.
    app::ViewerEnv viewer = app::loadViewerEnv(shared);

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
    app::initLang(*shared);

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
    if (app::outputToLogFile(runningExe(), ::isatty(STDERR_FILENO) == 1)) app::logToFile();
    if (mode == app::Mode::Serve) return runApp(env, viewer, *desktop, argc, argv, true);
    if (mode == app::Mode::Window) return runApp(env, viewer, *desktop, argc, argv, false);
    // A console tool whose output went to the log file says it on standard
    // error too: a script running the installed program learns why a run
    // failed. A window's output stays in its one place.
    if (!opensWindow(o)) app::copyToStderr();
    // A named display without an X server ends the run before it connects
    // for a window it cannot open.
    if (opensWindow(o) && haveDisplay()) {
        if (const std::string trouble =
                app::displayTrouble(desktop->ReachDisplay(node::kDisplayStartLimit));
            !trouble.empty()) {
            app::printErr(trouble);
            return 1;
        }
    }
    app::ConsoleDeps deps;
    deps.Dial = viewer.Dial();
    deps.Book = viewer.Book;
    // Without an X display the console program has no window to open.
    if (haveDisplay()) {
        deps.RunWindow = [&viewer, &desktop, argc, argv](std::shared_ptr<node::HostConn> c,
                                                         const std::string& title,
                                                         std::int64_t mon) {
            return runRemoteWindow(viewer, *desktop, argc, argv, std::move(c), title, mon);
        };
        deps.RunFiles = [argc, argv](std::shared_ptr<node::HostConn> c) {
            return runFilesWindow(argc, argv, std::move(c));
        };
    }
    return app::runConsoleViewer(o, deps);
}
