// Start at login read off the window thread: with a user manager that takes
// its time to answer whether the service is enabled, the settings window and
// the setup assistant open at once with the box disabled, their event loop
// keeps running, and the answer ticks and enables the box when it comes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/settings/settingsform.h"
#include "app/text/uilang.h"
#include "app/ui/settingswindow.h"
#include "app/ui/wizardwindow.h"
#include "app/wizard/wizardbridge.h"
#include "base/scopeexit.h"
#include "desk/launchagent.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "qtapp.h"
#include "support/tempdir.h"
#include "support/usermanager.h"
#include "windowpeers.h"

namespace {

// An installed service whose user manager holds every is-enabled question
// until released, then answers "enabled".
class SlowManager {
  public:
    // Builds a service that looks installed: a program, and a unit file that names it. Only the
    // answer to is-enabled is then left open.
    SlowManager() : manager_(home_ / "run") {
        const std::string program = home_ / "prefix/bin/zelmoran";
        std::filesystem::create_directories(home_ / "prefix/bin");
        testing_support::WriteFile(program, "#!/bin/sh\n");
        std::filesystem::create_directories(
            std::filesystem::path(desk::agentUnitPath()).parent_path());
        testing_support::WriteFile(desk::agentUnitPath(),
                                   desk::agentUnit(program, desk::LogPath()).value());
        // Replaces the running of commands. It blocks the thread that asks and captures this, so
        // the object must outlive any task that may still ask.
        agent_.Run = [this](const std::vector<std::string>& argv,
                            std::chrono::milliseconds) -> base::Result<std::string> {
            std::unique_lock lock(mu_);
            if (argv.size() >= 3 && argv[2] == "is-enabled") {
                // Counted before the wait, so asked() turns true while the answer is still held
                // back.
                ++asked_;
                cv_.notify_all();
                // The wait gives up mu_, so asked() and release() can lock it meanwhile. The
                // condition also lets a question straight through when it comes after release().
                cv_.wait(lock, [this] { return released_; });
                return std::string("enabled\n");
            }
            return std::string();
        };
    }
    ~SlowManager() { release(); }

    bool ok() const { return manager_.ok() && desk::userManagerRuns(); }
    std::function<bool()> installed() {
        return [this] { return agent_.Installed(); };
    }
    bool asked() {
        std::lock_guard lock(mu_);
        return asked_ > 0;
    }
    // The flag changes under the lock, so a waiter cannot miss it between its check and its sleep.
    // It is never reset, so repeated calls do no harm and later questions are answered at once.
    void release() {
        {
            std::lock_guard lock(mu_);
            released_ = true;
        }
        cv_.notify_all();
    }

  private:
    // Declared first because manager_ is built from its path: members are made in this order and
    // destroyed in reverse.
    testing_support::TempHome home_;
    testing_support::FakeUserManager manager_;
    desk::launchAgent agent_;
    std::mutex mu_;
    std::condition_variable cv_;
    int asked_ = 0;
    bool released_ = false;
};

// The window's event loop runs: a timer started now fires.
bool loopRuns() {
    // qWaitFor() serves events while it polls, for five seconds by default, so the timer can fire
    // as long as nothing holds this thread.
    bool fired = false;
    QTimer::singleShot(20, [&] { fired = true; });
    return QTest::qWaitFor([&] { return fired; });
}

class AutostartAsk : public ::testing::Test {
  protected:
    void SetUp() override {
        uitest::qt();
        app::registerLangs();
        lang::Set("en");
        ASSERT_TRUE(slow.ok());
        env.Shared()->UseSettings(desk::SettingsPath());
    }

    // Declared before env, so that the temporary home exists before the rest of the fixture is
    // made.
    SlowManager slow;
    node::HostEnv env;
    ui::QtMainThread mainThread;
};

TEST_F(AutostartAsk, SettingsOpenAtOnceAndTickTheBoxWhenTheAnswerComes) {
    ui::SettingsNativeQt native(mainThread);
    app::SettingsDeps deps;
    deps.Env = &env;
    deps.Missing = [] { return std::vector<desk::Permission>{}; };
    deps.AgentInstalled = slow.installed();
    {
        // In a block of its own: leaving it destroys the form while native, slow and env, which it
        // uses, are still alive.
        app::SettingsForm form(deps, native);
        // A failed check must not leave the form's task waiting forever:
        // released before the form joins it.
        const base::ScopeExit unblock([this] { slow.release(); });
        native.setCallbacks(form);
        ASSERT_TRUE(form.showSettings());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; }));
        ui::SettingsDialog* d = ui::openWindow(native);
        // Only once the question is pending do the checks below mean something: the box is off
        // because the answer is missing, not because nobody has asked yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow.asked(); }));
        ASSERT_TRUE(loopRuns());
        EXPECT_FALSE(ui::part<QCheckBox>(*d, "autostart")->isEnabled());
        EXPECT_FALSE(ui::part<QCheckBox>(*d, "autostart")->isChecked());

        slow.release();
        // The answer reaches the box while events are being served, so it is waited for. The tick
        // must be there by the time the box is enabled.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ui::part<QCheckBox>(*d, "autostart")->isEnabled(); }));
        EXPECT_TRUE(ui::part<QCheckBox>(*d, "autostart")->isChecked());
        EXPECT_EQ(ui::part<QLabel>(*d, "autoNote")->text().toStdString(),
                  lang::T("settings.autostart.on"));
        d->close();
        QCoreApplication::processEvents();
    }  // the form joins its tasks
}

TEST_F(AutostartAsk, TheAssistantOpensAtOnceAndTicksTheBoxWhenTheAnswerComes) {
    ui::WizardNativeQt native(mainThread);
    app::WizardDeps deps;
    deps.Env = &env;
    deps.Exe = []() -> base::Result<std::string> { return std::string("/usr/bin/zelmoran"); };
    deps.Home = [] { return std::string(); };
    deps.Exists = [](const std::string&) { return false; };
    deps.Missing = [] { return std::vector<desk::Permission>{}; };
    deps.AgentInstalled = slow.installed();
    deps.DonePath = [] { return desk::ConfigDir() + "/wizard.done"; };
    // Far longer than the test, so that a periodic tick takes no part in the result.
    deps.Tick = std::chrono::hours(1);
    {
        app::WizardBridge bridge(deps, native);
        // Made after the bridge, so destroyed before it: the held question is let go first and the
        // bridge's join can finish, even when an assertion returns early.
        const base::ScopeExit unblock([this] { slow.release(); });
        native.setCallbacks(bridge);
        bridge.showWizard();
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; }));
        ui::WizardWindow* w = ui::openWindow(native);
        ASSERT_TRUE(QTest::qWaitFor([&] { return slow.asked(); }));
        ASSERT_TRUE(loopRuns());
        // The pointer is used right away below, so a missing box has to stop the test here.
        ASSERT_NE(ui::part<QCheckBox>(*w, "autostart"), nullptr);
        EXPECT_FALSE(ui::part<QCheckBox>(*w, "autostart")->isEnabled());
        EXPECT_FALSE(ui::part<QCheckBox>(*w, "autostart")->isChecked());

        slow.release();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ui::part<QCheckBox>(*w, "autostart")->isEnabled(); }));
        EXPECT_TRUE(ui::part<QCheckBox>(*w, "autostart")->isChecked());
        EXPECT_EQ(ui::part<QLabel>(*w, "autoNote")->text().toStdString(),
                  lang::T("wizard.auto.on"));
        w->close();
        QCoreApplication::processEvents();
    }  // the bridge joins its tasks
}

}  // namespace
