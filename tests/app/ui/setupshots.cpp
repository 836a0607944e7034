// Pictures of the settings window and of every page of the setup assistant,
// in English and in Russian, on an Xvfb of its own started without XTEST:
// the real permission check then finds mouse and keyboard input missing, and
// the program checks that the input row says so in red, with no button.
// settings-<lang>.png: a password stored, start at login on.
// settings-autostart-failed-<lang>.png: start at login ticked where the user
// manager refuses the service: the box unticked again, the failure below it,
// and neither the unit nor the autostart entry left behind.
// wizard-<page>-<lang>.png: place, password, perms, autostart, done.
// Usage: setupshots <folder>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/settings/settingsform.h"
#include "app/text/uilang.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/settingswindow.h"
#include "app/ui/wizardwindow.h"
#include "app/wizard/wizardbridge.h"
#include "desk/launchagent.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "platform/x11platform.h"
#include "shots.h"
#include "support/tempdir.h"
#include "support/usermanager.h"
#include "support/xvfb.h"
#include "windowpeers.h"

namespace {

// Builds the windows with their real forms, waits until each shows a settled state, checks some of
// what it shows and saves a picture. main prepares the display, a temporary home and a stored
// password, then runs three functions for each language. Each function makes its own main-thread
// object, native window and form, and replaces some of the form's dependencies so that the picture
// does not depend on the machine. Failures are printed and collected in a bool, so a wrong row or
// note still leaves a picture to look at. This red is the colour the input row must have.
const QColor kRed(0xd7, 0x26, 0x1e);

// Returns false in every case, so a caller can write the message and the result in one statement,
// either to leave or to mark ok.
bool fail(const char* what) {
    std::fprintf(stderr, "setupshots: %s\n", what);
    return false;
}

// The wait runs the event loop for 300 ms, which lets pending layout and painting finish before
// the widget is drawn into the picture.
bool save(QWidget* w, const QString& path) {
    QTest::qWait(300);
    return shots::Save(w->grab(), path);
}

// The input row as the real check on a display without XTEST leaves it.
bool inputRowMissing(QLabel* word, QPushButton* button, const std::string& missingText) {
    // The expected text comes from the caller, because the settings window and the assistant word
    // it differently. The colour and the button are looked at only after the text has arrived,
    // since before that the row has no answer to show.
    if (!QTest::qWaitFor([&] { return word->text().toStdString() == missingText; }, 30000))
        return fail("the input row never read missing");
    if (word->palette().color(QPalette::WindowText) != kRed)
        return fail("the input row is not red");
    if (!button->isHidden()) return fail("the input row has a button");
    return true;
}

// Opens the form's window and waits until it is on the screen; null, with
// the reason said, when it does not get there.
ui::SettingsDialog* shownSettings(app::SettingsForm& form, ui::SettingsNativeQt& native) {
    (void)form.showSettings();
    // The result of showSettings is set aside: what counts is whether a window turns up, and it
    // may do so a little after the call.
    if (!QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; })) {
        fail("no settings window");
        return nullptr;
    }
    ui::SettingsDialog* d = ui::openWindow(native);
    if (!QTest::qWaitForWindowExposed(d)) {
        fail("the settings window was not exposed");
        return nullptr;
    }
    // Start at login is read off the window thread; the box waits for it.
    if (!QTest::qWaitFor([&] { return ui::part<QCheckBox>(*d, "autostart")->isEnabled(); },
                         30000)) {
        fail("start at login stayed unknown");
        return nullptr;
    }
    return d;
}

// Pictures the settled window: the input row is checked first, then the summary is awaited. Both
// failures only mark ok, so the picture is taken anyway.
bool settingsShot(node::HostEnv& env, node::Platform& platform, const QString& dir,
                  const char* code) {
    ui::QtMainThread mainThread;
    ui::SettingsNativeQt native(mainThread);
    app::SettingsDeps deps = app::defaultSettingsDeps(env, platform);
    // A fixed answer, so that the box shows on without a service being installed.
    deps.AgentInstalled = [] { return true; };
    app::SettingsForm form(deps, native);
    native.setCallbacks(form);
    ui::SettingsDialog* d = shownSettings(form, native);
    if (d == nullptr) return false;
    bool ok =
        inputRowMissing(ui::peer(*d).permWord(1), ui::permButton(*d, 1), lang::T("perm.missing"));
    // Any text other than the "checking" one will do, as the summary depends on which permissions
    // the display lacks.
    if (!QTest::qWaitFor([&] {
            return ui::part<QLabel>(*d, "summary")->text().toStdString() !=
                   lang::T("settings.perms.checking");
        }))
        ok = fail("no summary");
    // save stands on the left of && so that it runs even when ok is already false. The other way
    // round, a failed check would also cost the picture.
    ok = save(d, dir + "/settings-" + code + ".png") && ok;
    // The window is closed and its events are handled while the form and the native object still
    // exist; both go at the end of the function.
    d->close();
    QCoreApplication::processEvents();
    return ok;
}

// Goes through the real launch agent with only its program path and its command runner replaced,
// so the clean-up after a refusal is the agent's own work.
bool failedAutostartShot(node::HostEnv& env, node::Platform& platform, const QString& dir,
                         const char* code) {
    // Declared first, so that it stays up until the form and the agent copies are gone. The next
    // line makes sure that its socket is found before anything relies on it.
    testing_support::FakeUserManager manager(desk::ConfigHome() + "/../run");
    if (!desk::userManagerRuns()) return fail("no user manager socket");
    // This program, installed as <prefix>/bin/zelmoran would be.
    const std::string prefix = desk::ConfigHome() + "/../usr";
    std::filesystem::create_directories(prefix + "/bin");
    std::filesystem::create_directories(prefix + "/share/applications");
    testing_support::WriteFile(prefix + "/share/applications/zelmoran.desktop", "");
    std::error_code ec;
    // Both languages share one home, so on the second pass the link is already there. The overload
    // with an error code reports that without throwing, and the existing link serves again.
    std::filesystem::create_symlink(std::filesystem::read_symlink("/proc/self/exe"),
                                    prefix + "/bin/zelmoran", ec);
    desk::launchAgent agent;
    // The prefix is captured by value because the agent is itself copied into the form's callbacks
    // below.
    agent.Program = [prefix] { return desk::bundleProgramAt(prefix + "/bin/zelmoran"); };
    // Picks the answer by the third word of the command. "enable" fails with a systemctl message
    // and "is-enabled" reports disabled, while other commands succeed with empty output. Turning
    // on therefore gets as far as the enable step and fails there. The size test comes first so
    // that a shorter command is not read past its end.
    agent.Run = [](const std::vector<std::string>& argv,
                   std::chrono::milliseconds) -> base::Result<std::string> {
        if (argv.size() > 2 && argv[2] == "enable")
            return base::Fail(
                base::Error("systemctl: exit status 1 (Failed to enable unit: Unit file "
                            "com.brasken.zelmoran.mac.service does not exist.)"));
        if (argv.size() > 2 && argv[2] == "is-enabled")
            return base::Fail(base::Error("systemctl: exit status 1 (disabled)"));
        return std::string();
    };

    ui::QtMainThread mainThread;
    ui::SettingsNativeQt native(mainThread);
    app::SettingsDeps deps = app::defaultSettingsDeps(env, platform);
    // Each callback holds its own copy of the agent, so neither depends on the local variable.
    deps.AgentSet = [agent](bool on) { return agent.Set(on); };
    deps.AgentInstalled = [agent] { return agent.Installed(); };
    app::SettingsForm form(deps, native);
    native.setCallbacks(form);
    ui::SettingsDialog* d = shownSettings(form, native);
    if (d == nullptr) return false;
    bool ok = true;
    // The click below toggles the box, so it means "turn on" only if the box starts unticked.
    if (ui::part<QCheckBox>(*d, "autostart")->isChecked())
        ok = fail("start at login shows on before it was turned on");
    ui::part<QCheckBox>(*d, "autostart")->click();
    // Read after the click, so a text the click itself puts there counts as the old one. The wait
    // then needs both signs of the failure: a different note and the box unticked again.
    const QString before = ui::part<QLabel>(*d, "autoNote")->text();
    if (!QTest::qWaitFor(
            [&] {
                return ui::part<QLabel>(*d, "autoNote")->text() != before &&
                       !ui::part<QCheckBox>(*d, "autostart")->isChecked();
            },
            30000))
        ok = fail("the failed turn-on did not show off");
    // The word comes from the fake command's message, which is not translated, so the same test
    // serves both languages.
    if (!ui::part<QLabel>(*d, "autoNote")->text().contains("enable"))
        ok = fail("the failure is not shown under the box");
    if (std::filesystem::exists(desk::agentUnitPath()) ||
        std::filesystem::exists(desk::autostartPath()))
        ok = fail("a failed turn-on left a file behind");
    ok = save(d, dir + "/settings-autostart-failed-" + code + ".png") && ok;
    d->close();
    QCoreApplication::processEvents();
    return ok;
}

// Walks one assistant through its five pages, with a check of its own on pages 2, 3 and 4. A page
// that does not come up ends the walk at once, while a wrong content only marks ok.
bool wizardShots(node::HostEnv& env, node::Platform& platform, const QString& dir,
                 const char* code) {
    ui::QtMainThread mainThread;
    ui::WizardNativeQt native(mainThread);
    app::WizardDeps deps = app::defaultWizardDeps(env, platform);
    // A fixed path, so that the picture does not change with the folder this program was built in.
    deps.Exe = []() -> base::Result<std::string> {
        return std::string("/home/ann/src/zelmoran/build/src/app/zelmoran");
    };
    deps.AgentInstalled = [] { return true; };
    // Keeps the marker inside the temporary home's configuration folder.
    deps.DonePath = [] { return desk::ConfigDir() + "/wizard.done"; };
    deps.Tick = std::chrono::milliseconds(200);
    bool ok = true;
    {
        app::WizardBridge bridge(deps, native);
        native.setCallbacks(bridge);
        bridge.showWizard();
        if (!QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; }))
            return fail("no assistant window");
        ui::WizardWindow* w = ui::openWindow(native);
        if (!QTest::qWaitForWindowExposed(w)) return fail("the assistant was not exposed");
        // The order must match the stacked widget's, because the index is both the page waited for
        // and the name in the file: index 0 in English gives wizard-place-en.png.
        const char* pages[] = {"place", "password", "perms", "autostart", "done"};
        for (int i = 0; i < 5; ++i) {
            if (!QTest::qWaitFor(
                    [&] { return ui::part<QStackedWidget>(*w, "pages")->currentIndex() == i; }))
                return fail("no page");
            if (i == 2) {
                // The call stands before && so that the row is checked even if an earlier page has
                // failed.
                ok = inputRowMissing(ui::peer(*w).permWord(1), ui::permButton(*w, 1),
                                     lang::T("wizard.perm.missing")) &&
                     ok;
            }
            // AgentInstalled says true above, so the box has to end up ticked; until the answer
            // arrives it may not be.
            if (i == 3 &&
                !QTest::qWaitFor([&] { return ui::part<QCheckBox>(*w, "autostart")->isChecked(); },
                                 30000))
                ok = fail("start at login stayed unknown");
            if (i == 4 && !QTest::qWaitFor(
                              [&] { return !ui::part<QLabel>(*w, "doneText")->text().isEmpty(); }))
                ok = fail("no done text");
            ok = save(w, dir + "/wizard-" + pages[i] + "-" + code + ".png") && ok;
            // Five pages need four steps, so the last page is left as it is and the window is
            // closed from there.
            if (i < 4) bridge.goWizardNext();
        }
        w->close();
        QCoreApplication::processEvents();
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // A display of its own without XTEST: input is missing for real.
    testing_support::Xvfb server({"-extension", "XTEST"}, "1280x900x24");
    // fail returns false, so this prints the message and exits with 1.
    if (!server.ok()) return fail("Xvfb did not start") ? 0 : 1;
    // Set before the X11 platform in the function below is built, so that it connects to this
    // server and not to the user's display. The server is declared first and therefore outlives
    // it.
    testing_support::DisplayEnv display(server.name());
    testing_support::TempHome home;
    return shots::Main(argc, argv, "setupshots", [](const QString& dir) {
        node::HostEnv env;
        platform::X11Platform platform;
        env.Shared()->UseSettings(desk::SettingsPath());
        // Stored once for both languages. Without it the pictures would show the state with no
        // password, so the run stops here.
        if (!env.Shared()->Settings.ChangePassword("correct horse battery staple"))
            return fail("no password stored");
        bool ok = true;
        for (const char* code : {"en", "ru"}) {
            // Must come before the windows are built, because both their texts and the strings
            // they are compared with are looked up in the current language.
            lang::Set(code);
            // Each call stands before &&, so a failure in one set does not skip the rest. A full
            // run gives seven pictures for each language: one, one and five.
            ok = settingsShot(env, platform, dir, code) && ok;
            ok = failedAutostartShot(env, platform, dir, code) && ok;
            ok = wizardShots(env, platform, dir, code) && ok;
        }
        return ok;
    });
}
