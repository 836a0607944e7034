// The core side of the setup assistant's window: it opens the window with
// its pages and texts, keeps the page, the permission rows and the done page
// current while the window is open (a watcher wakes once a second), and
// answers the window's callbacks: Next, Back, Show in File Manager, Set
// password, a row's button, Restart, the start-at-login checkbox, closing.
//
// Threads: showWizard and every callback run on the main thread; the
// automatic check, the watcher, permission requests, start-at-login changes
// and the file manager run on background tasks, which the destructor joins.
// One mutex guards the assistant's state and is never held during a call
// out.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/wizard/wizard.h"
#include "base/done.h"
#include "base/error.h"
#include "base/runner.h"
#include "base/start.h"
#include "desk/launchagent.h"
#include "desk/permissions.h"
#include "node/hostenv.h"
#include "node/platform/platform.h"
#include "node/tasks.h"

namespace app {

// Everything one opening of the window shows, one entry per page.
struct uiWizardArgs {
    std::vector<int> stepIds;
    std::vector<std::string> titles, whys;
    std::vector<std::string> permTitles;
    std::string netNote;
    // Start at login: nullopt until the state is known (asking the user
    // manager may take seconds), the box disabled until uiWizardAutostart.
    std::optional<bool> autostartOn;
    std::string autoNote;
    std::vector<std::string> chrome;  // the fixed texts, by position (wizardChrome)
};

// The native assistant window. Any thread may call; each call copies its
// arguments and is applied on the main thread in the order of the calls.
// Every call but uiWizardRun does nothing while no window is open.
class NativeWizard {
  public:
    virtual ~NativeWizard() = default;
    // Builds and shows the window; with one open, only brings it forward.
    virtual void uiWizardRun(uiWizardArgs a) = 0;
    virtual void uiWizardFront() = 0;
    // Shows the page of step (nothing when it has none), hides Back or
    // not, titles Next and empties the status line.
    virtual void uiWizardShow(int step, bool hideBack, std::string nextTitle) = 0;
    virtual void uiWizardPerm(int index, int state, std::string text, std::string button) = 0;
    virtual void uiWizardPermNote(std::string text) = 0;
    virtual void uiWizardAutostart(bool on, std::string note) = 0;
    virtual void uiWizardDone(std::vector<std::string> lines) = 0;
    virtual void uiWizardStatus(std::string text, bool isError) = 0;
    // Closes the window; it then reports goWizardClosed.
    virtual void uiWizardClose() = 0;
};

// What the window reports; every call arrives on the main thread.
class WizardCallbacks {
  public:
    virtual ~WizardCallbacks() = default;
    virtual void goWizardNext() = 0;
    virtual void goWizardBack() = 0;
    virtual void goWizardReveal() = 0;
    // True when the password was stored (the window then empties both fields).
    virtual bool goWizardPassword(const std::string& pass, const std::string& again) = 0;
    virtual void goWizardPerm(int index) = 0;
    virtual void goWizardRestart() = 0;
    virtual void goWizardAutostart(bool on) = 0;
    virtual void goWizardClosed() = 0;
};

// The 19 fixed texts of the window in the current language, by position:
// title, Back, Next, reveal, the two password placeholders, Set password,
// checking, Grant, the note while checking, Restart, the checkbox, and the
// seven words of a minimal menu (not built here: on X11 menus belong to
// windows).
std::vector<std::string> wizardChrome();

struct WizardDeps {
    node::HostEnv* Env = nullptr;  // settings, password, display name, number, identity
    std::function<base::Result<std::string>()> Exe = executablePath;
    std::function<std::string()> Home;  // "" when unknown
    FileCheck Exists;                   // the desktop entry beside an installed program
    std::function<std::vector<desk::Permission>()> Missing;
    std::function<base::Status(const desk::Permission&)> Request;
    std::function<base::Status(bool)> AgentSet;
    std::function<bool()> AgentInstalled;
    std::function<std::string()> DonePath = wizardDoneDefaultPath;
    // Runs fn on the main thread later (the main thread's Post).
    std::function<void(std::function<void()>)> OnMain;
    base::StartFunc Start = base::SysStart;  // the relaunch shell
    base::RunFunc Run = base::SysRun;        // xdg-open; systemctl for a restart
    // The arguments that start this process's mode again ("-serve" for the
    // login service).
    std::vector<std::string> RestartArgs;
    // The login service's: where Restart leaves the note that the service's
    // next start shows its window (shownote.h); "" leaves none.
    std::string ShowNote;
    // This process runs in the login service's own control group.
    std::function<bool()> InService = [] { return desk::inServiceGroup("/proc/self/cgroup"); };
    // Asks the desktop's file manager to show the item at a file:// URI;
    // an error when there is no session bus or nobody owns the service.
    std::function<base::Status(const std::string& uri)> ShowItems;
    // Ends this process for good with the code (after a started relaunch).
    std::function<void(int code)> Exit;
    std::chrono::milliseconds Tick{1000};  // the watcher's period
};

// WizardDeps with the real checks (the permissions through platform, which
// must outlive them), start at login, home folder and file test; OnMain,
// ShowItems and Exit are left to the caller.
WizardDeps defaultWizardDeps(node::HostEnv& env, node::Platform& platform);

class WizardBridge final : public WizardCallbacks {
  public:
    WizardBridge(WizardDeps deps, NativeWizard& native);
    // Stops the watcher and joins every task.
    ~WizardBridge() override;
    WizardBridge(const WizardBridge&) = delete;
    WizardBridge& operator=(const WizardBridge&) = delete;

    // Replaces the Exit hook; before the window runs.
    void setExit(std::function<void(int code)> exit) { deps_.Exit = std::move(exit); }

    // The first call in the process gathers the facts on a task and, when
    // the assistant is due, opens it on the main thread; later calls do
    // nothing. Any thread.
    void maybeShowWizard();
    // Opens the assistant from its first page with fresh facts, or brings
    // the open one forward. Main thread.
    void showWizard();

    void goWizardNext() override;
    void goWizardBack() override;
    void goWizardReveal() override;
    bool goWizardPassword(const std::string& pass, const std::string& again) override;
    void goWizardPerm(int index) override;
    void goWizardRestart() override;
    void goWizardAutostart(bool on) override;
    void goWizardClosed() override;

    // Re-reads the permissions, pushes rows and note, and moves on from the
    // permissions page after a missing permission was granted (two checks in
    // a row with nothing missing). Blocks while the check runs.
    void refreshWizardPerms(const std::vector<desk::Permission>& rows);

  private:
    wizardFacts gather();
    void pushWizardStep();
    void pushWizardDone();
    // Checks the page shown (step) with rows, then again every tick.
    void watch(std::shared_ptr<base::Done> stop, int step, std::vector<desk::Permission> rows);
    void say(const std::string& text, bool isError);
    std::string exeOrEmpty();
    // On a task: changes start at login when set is given, reads its state
    // and hands it to the window.
    void pushAutostart(std::optional<bool> set);

    WizardDeps deps_;
    NativeWizard& native_;
    // Held from a change or reading of start at login until its answer has
    // gone to the window, so the last answer is the latest state.
    std::mutex agentMu_;
    std::once_flag once_;

    std::mutex mu_;  // guards everything below
    std::unique_ptr<wizardNav> nav_;
    wizardFacts facts_;
    std::vector<desk::Permission> perms_;
    std::string place_;
    std::shared_ptr<base::Done> stop_;  // set exactly while a window is open
    bool sawMissing_ = false;
    int grantedRounds_ = 0;

    node::TaskGroup tasks_;  // last: joined before the rest goes
};

}  // namespace app
