/*
 * Drives the setup assistant's window: it turns the decisions about place, pages and permissions
 * into calls on the window, and the window's callbacks into page moves, a stored password,
 * permission requests or a restart. Opening stores the page list, facts and rows under mu_,
 * creates the window, pushes the first page and starts a watcher that repeats the checks every
 * tick. Callbacks and watcher change or copy that shared state under the lock and call the window
 * only after releasing it. Each opening has its own stop signal, so closing a window ends the
 * watcher that belongs to it.
 */
#include "app/wizard/wizardbridge.h"

#include <unistd.h>

#include <filesystem>
#include <utility>

#include "app/settings/deskhooks.h"
#include "app/text/uilang.h"
#include "app/wizard/shownote.h"
#include "base/log.h"
#include "desk/paths.h"
#include "lang/lang.h"

namespace app {

namespace {

// How long the user manager may take to queue a restart.
constexpr std::chrono::seconds kRestartLimit{20};

}  // namespace

// The window finds each text by its index, so the order of kKeys is a contract: a key inserted in
// the middle shifts every later text onto the wrong control.
std::vector<std::string> wizardChrome() {
    static constexpr const char* kKeys[] = {
        "wizard.window.title",
        "app.back",
        "app.next",
        "wizard.place.reveal",
        "wizard.pass.new",
        "wizard.pass.again",
        "wizard.pass.set",
        "wizard.perm.checking",
        "app.grant",
        "wizard.perm.note.checking",
        "wizard.perm.restart",
        "wizard.autostart.check",
        "menu.hide",
        "menu.quit",
        "menu.edit",
        "menu.cut",
        "menu.copy",
        "menu.paste",
        "menu.selectall",
    };
    std::vector<std::string> out;
    for (const char* k : kKeys)
        out.push_back(lang::T(k));
    return out;
}

// Only the address of env is stored, so env must outlive the bridge that gets these dependencies.
WizardDeps defaultWizardDeps(node::HostEnv& env, node::Platform& platform) {
    WizardDeps d;
    d.Env = &env;
    // An empty result makes placementOf drop the home prefix: a program under ~/.local then counts
    // as installed elsewhere, and the place page appears.
    d.Home = [] {
        // desk::home falls back to "."; only a real folder counts as home.
        const std::string h = desk::home();
        return h.starts_with('/') ? h : std::string();
    };
    // The error_code overload turns a failed lookup into false instead of an exception. A
    // directory at that path also gives false.
    d.Exists = [](const std::string& path) {
        std::error_code ec;
        return std::filesystem::is_regular_file(path, ec);
    };
    bindDeskHooks(d, platform);
    return d;
}

// The window is kept by reference and must outlive the bridge, because tasks still running during
// destruction may call it.
WizardBridge::WizardBridge(WizardDeps deps, NativeWizard& native)
    : deps_(std::move(deps)), native_(native) {}

// The signal is raised before the join; otherwise Wait would block on a watcher that loops until
// it is told to stop. The lock is released first, since tasks being joined may need mu_ to finish.
WizardBridge::~WizardBridge() {
    std::shared_ptr<base::Done> stop;
    {
        std::lock_guard lock(mu_);
        stop = std::move(stop_);
        nav_.reset();
    }
    if (stop) stop->Raise();
    tasks_.Wait();
}

// A missing hook and a failed read both become "", which placementOf judges as bare, so the
// assistant then starts with the place page.
std::string WizardBridge::exeOrEmpty() {
    if (!deps_.Exe) return "";
    auto exe = deps_.Exe();
    return exe ? *exe : std::string();
}

// Missing stays empty here because showWizard calls this on the main thread and reading
// permissions can take seconds. maybeShowWizard fills it in before asking wizardDue. Env, DonePath
// and Exists are used without a check and must be set.
wizardFacts WizardBridge::gather() {
    wizardFacts f;
    const std::string home = deps_.Home ? deps_.Home() : std::string();
    f.Place = placementOf(exeOrEmpty(), home, deps_.Exists);
    f.PasswordSet = deps_.Env->PasswordRequired();
    f.Passed = wizardPassed(deps_.DonePath());
    return f;
}

void WizardBridge::maybeShowWizard() {
    // The flag is spent once the task is queued, whatever the check finds, so an assistant that
    // was not due is not considered again by this bridge. showWizard can still open it directly.
    std::call_once(once_, [this] {
        tasks_.Go([this] {
            wizardFacts f = gather();
            // Reading the permissions may take seconds: never on the main thread.
            if (deps_.Missing) f.Missing = deps_.Missing();
            if (!wizardDue(f)) return;
            if (deps_.OnMain) deps_.OnMain([this] { showWizard(); });
        });
    });
}

void WizardBridge::showWizard() {
    {
        std::lock_guard lock(mu_);
        // Releasing the lock between this test and the assignment of stop_ below is sound only
        // because showWizard and goWizardClosed share the main thread; two openings cannot
        // interleave.
        if (stop_) {
            // Already open: forward, page, fields and counters as they are.
            native_.uiWizardFront();
            return;
        }
    }
    const wizardFacts facts = gather();
    auto nav = std::make_unique<wizardNav>();
    nav->steps = wizardSteps(facts.Place);
    const std::vector<desk::Permission> rows = desk::tcc{}.All();
    const std::string exe = exeOrEmpty();
    auto [bundle, inBundle] = bundleOf(exe, deps_.Exists);
    // Inside an installed program the place is what bundleOf returns, otherwise the bare
    // executable path. The same value serves the page text and, through place_, the reveal button.
    const std::string place = inBundle ? bundle : exe;

    uiWizardArgs a;
    // The three lists grow together, so one index means the same page in all of them.
    for (int step : nav->steps) {
        a.stepIds.push_back(step);
        a.titles.push_back(wizardTitle(step));
        a.whys.push_back(wizardWhy(step, facts, place));
    }
    for (const auto& p : rows)
        a.permTitles.push_back(permTitle(p));
    a.netNote = lang::T("wizard.perm.network");
    // The state may wait for the user manager: the window opens without
    // it, and the answer follows the window onto the main thread.
    if (!deps_.AgentInstalled) {
        a.autostartOn = false;
        a.autoNote = wizAutoNote(false);
    }
    a.chrome = wizardChrome();

    // Read before nav is moved into nav_ below. For a good place the steps are 1, 2, 3, 4 and at
    // is 0, so first is 1, the password page.
    const int first = nav->at >= 0 && nav->at < static_cast<int>(nav->steps.size())
                          ? nav->steps[static_cast<std::size_t>(nav->at)]
                          : -1;
    auto stop = std::make_shared<base::Done>();
    {
        // The state is complete before the window exists, so pushWizardStep and any callback find
        // nav_ set. The counters restart as well, or a grant seen in an earlier window could move
        // this one on.
        std::lock_guard lock(mu_);
        nav_ = std::move(nav);
        facts_ = facts;
        perms_ = rows;
        place_ = place;
        sawMissing_ = false;
        grantedRounds_ = 0;
        stop_ = stop;
    }
    // This must precede the pushes below, because the other window calls do nothing while no
    // window is open.
    native_.uiWizardRun(std::move(a));
    if (deps_.AgentInstalled) pushAutostart(std::nullopt);
    pushWizardStep();
    // The first round checks the page shown now, not whichever page is
    // shown once the watcher's thread gets going.
    tasks_.Go([this, stop, first, rows] { watch(stop, first, rows); });
}

// Copies what the window needs under the lock and calls it afterwards. A position outside the list
// falls back to the done page, and a closed assistant pushes nothing.
void WizardBridge::pushWizardStep() {
    int step = stepDone;
    bool first = true;
    std::string next;
    {
        std::lock_guard lock(mu_);
        if (!nav_) return;
        if (nav_->at >= 0 && nav_->at < static_cast<int>(nav_->steps.size()))
            step = nav_->steps[static_cast<std::size_t>(nav_->at)];
        first = nav_->at == 0;
        next = nextTitle(nav_.get());
    }
    native_.uiWizardShow(step, first, std::move(next));
    if (step == stepDone) tasks_.Go([this] { pushWizardDone(); });
}

void WizardBridge::pushWizardDone() {
    bool passwordSet = false;
    {
        // The flag comes from facts_, which goWizardPassword updates, so a password set in this
        // window removes the warning from the done page.
        std::lock_guard lock(mu_);
        passwordSet = facts_.PasswordSet;
    }
    node::HostEnv& env = *deps_.Env;
    const auto id = env.HostIdentity();
    native_.uiWizardDone(
        wizardDoneLines(env.DisplayName(), env.MyNumber(), id ? id->ID : "", passwordSet));
}

// Works on its own copy of the signal, not stop_, so closing and reopening quickly cannot leave an
// old watcher attached to the new window. The step and rows passed in serve the first round only;
// later rounds read them from the shared state.
void WizardBridge::watch(std::shared_ptr<base::Done> stop, int step,
                         std::vector<desk::Permission> rows) {
    for (;;) {
        if (step == stepPerms) refreshWizardPerms(rows);
        if (step == stepDone) pushWizardDone();
        if (stop->WaitFor(deps_.Tick)) return;
        {
            std::lock_guard lock(mu_);
            if (!nav_) return;
            rows = perms_;
            // With -1 neither check above matches, so a position outside the list makes the round
            // idle.
            step = -1;
            if (nav_->at >= 0 && nav_->at < static_cast<int>(nav_->steps.size()))
                step = nav_->steps[static_cast<std::size_t>(nav_->at)];
        }
    }
}

void WizardBridge::refreshWizardPerms(const std::vector<desk::Permission>& rows) {
    // Asked before taking mu_, since the answer may take seconds and the main thread needs that
    // lock for its callbacks.
    const std::vector<desk::Permission> missing =
        deps_.Missing ? deps_.Missing() : std::vector<desk::Permission>{};
    // The index sent is the row's position in perms_, the same order in which showWizard gave the
    // titles and goWizardPerm reads an index back.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        permLine l = wizPermRow(rows[i], missing);
        native_.uiWizardPerm(static_cast<int>(i), l.state, std::move(l.text), std::move(l.button));
    }
    native_.uiWizardPermNote(permNote(missing));
    bool moved = false;
    {
        std::lock_guard lock(mu_);
        // The user may have closed the window or changed the page while the permissions were read;
        // such a late result must not move the page.
        if (!stop_ || !nav_ || nav_->at < 0 || nav_->at >= static_cast<int>(nav_->steps.size()) ||
            nav_->steps[static_cast<std::size_t>(nav_->at)] != stepPerms)
            return;
        // Example: a check with one row missing sets sawMissing_ and 0 rounds, the next empty
        // check gives 1, the one after gives 2 and the page advances. If nothing was ever missing,
        // the rounds grow but sawMissing_ stays false and the page stays put. The refresh after a
        // permission request counts as a round too.
        if (!missing.empty()) {
            sawMissing_ = true;
            grantedRounds_ = 0;
        } else {
            ++grantedRounds_;
        }
        // Moves on only after something missing was granted, and only when
        // the grant has held for two checks.
        if (sawMissing_ && missing.empty() && grantedRounds_ >= 2 &&
            nav_->at < static_cast<int>(nav_->steps.size()) - 1) {
            ++nav_->at;
            sawMissing_ = false;
            grantedRounds_ = 0;
            moved = true;
        }
    }
    // Called after the lock is gone, because pushWizardStep takes mu_ itself.
    if (moved) pushWizardStep();
}

void WizardBridge::say(const std::string& text, bool isError) {
    native_.uiWizardStatus(text, isError);
}

void WizardBridge::goWizardNext() {
    bool last = true;
    {
        std::lock_guard lock(mu_);
        // The size becomes an int before 1 is subtracted, so an empty list gives -1 and counts as
        // last. With five pages, position 3 still advances and position 4 finishes.
        last = !nav_ || nav_->at >= static_cast<int>(nav_->steps.size()) - 1;
        if (!last) {
            ++nav_->at;
            // Each page move clears the evidence, so coming back to the permissions page needs a
            // fresh missing row and two empty checks before it advances by itself.
            sawMissing_ = false;
            grantedRounds_ = 0;
        }
    }
    if (!last) {
        pushWizardStep();
        return;
    }
    // A marker that cannot be written only means the assistant counts as
    // never finished at the next start.
    if (auto marked = markWizardPassed(deps_.DonePath()); !marked)
        base::Logf("Мастер: отметка о прохождении не записана: %v", marked.error());
    native_.uiWizardClose();
}

// At the first page the position stays at 0 and the same page is pushed again.
void WizardBridge::goWizardBack() {
    {
        std::lock_guard lock(mu_);
        if (nav_) {
            if (nav_->at > 0) --nav_->at;
            sawMissing_ = false;
            grantedRounds_ = 0;
        }
    }
    pushWizardStep();
}

void WizardBridge::goWizardReveal() {
    std::string place;
    {
        std::lock_guard lock(mu_);
        place = place_;
    }
    if (place.empty()) return;
    if (deps_.ShowItems) {
        if (auto shown = deps_.ShowItems(fileUri(place)); shown) return;
    }
    // No file manager on the session bus: the folder, opened by whatever
    // the desktop opens folders with. The task reaps xdg-open.
    const std::string folder = std::filesystem::path(place).parent_path().string();
    tasks_.Go([this, folder] {
        if (!deps_.Run) return;
        if (auto r = deps_.Run({"xdg-open", folder}, std::chrono::seconds(60)); !r)
            say(lang::T("wizard.reveal.failed", r.error()), true);
    });
}

// Nothing is stored unless the check passes, and PasswordSet changes only after the save
// succeeded. On either failure false leaves the typed fields alone and the status line says why.
bool WizardBridge::goWizardPassword(const std::string& pass, const std::string& again) {
    auto [why, ok] = checkNewPassword(pass, again);
    if (!ok) {
        say(why, true);
        return false;
    }
    if (auto saved = deps_.Env->Shared()->Settings.ChangePassword(pass); !saved) {
        base::Logf("Мастер: пароль не задан: %v", saved.error());
        say(lang::T("wizard.pass.failed", saved.error()), true);
        return false;
    }
    base::Logf("Пароль задан из мастера первого запуска: без него не подключиться");
    {
        std::lock_guard lock(mu_);
        facts_.PasswordSet = true;
    }
    say(lang::T("wizard.pass.done"), false);
    return true;
}

// The row is copied under the lock because a reopened window replaces perms_ while the request is
// still running.
void WizardBridge::goWizardPerm(int index) {
    desk::Permission row;
    {
        std::lock_guard lock(mu_);
        if (index < 0 || static_cast<std::size_t>(index) >= perms_.size()) return;
        row = perms_[static_cast<std::size_t>(index)];
    }
    tasks_.Go([this, row] {
        base::Status r = deps_.Request ? deps_.Request(row) : base::Status{};
        if (!r) {
            base::Logf("Мастер: запрос разрешения «%s» не вышел: %v", row.Title, r.error());
            say(lang::T("wizard.perm.failed", r.error()), true);
            return;
        }
        // Rows are read again after the request, and the refresh shows its outcome without waiting
        // for the next tick.
        std::vector<desk::Permission> rows;
        {
            std::lock_guard lock(mu_);
            rows = perms_;
        }
        refreshWizardPerms(rows);
    });
}

void WizardBridge::goWizardRestart() {
    const bool inService = deps_.InService && deps_.InService();
    std::string exe;
    // The path is needed only for the relaunch shell; under the service the manager knows what to
    // start, so an unreadable executable does not block that way.
    if (!inService) {
        auto found =
            deps_.Exe ? deps_.Exe() : base::Result<std::string>(base::Fail("no executable"));
        if (!found) {
            say(lang::T("wizard.restart.failed", found.error()), true);
            return;
        }
        exe = *found;
    }
    restartPlan plan = restartVia(inService, static_cast<int>(::getpid()), exe, deps_.RestartArgs);
    // The service starts hidden; the one that follows a Restart shows its
    // window as a restarted program does. Without the note it still
    // restarts, hidden.
    if (!deps_.ShowNote.empty()) {
        if (auto left = leaveShowNote(deps_.ShowNote); !left)
            base::Logf("Мастер: записка «показать окно» %s не записалась: %v", deps_.ShowNote,
                       left.error());
    }
    if (plan.viaManager) {
        // systemctl returns once the restart is queued; the wait stays off
        // the window thread all the same.
        tasks_.Go([this, argv = std::move(plan.argv)] {
            auto asked = deps_.Run ? deps_.Run(argv, kRestartLimit)
                                   : base::Result<std::string>(base::Fail("no runner"));
            if (!asked) {
                if (!deps_.ShowNote.empty()) dropShowNote(deps_.ShowNote);
                say(lang::T("wizard.restart.failed", asked.error()), true);
                return;
            }
            base::Logf("Мастер: перезапуск по просьбе человека — служба %s", argv.back());
            // The task runs in the background, so ending the process is handed to the main thread.
            if (deps_.OnMain)
                deps_.OnMain([this] {
                    if (deps_.Exit) deps_.Exit(0);
                });
        });
        return;
    }
    // The shell waits for this process to end, so Exit must follow a successful start. When the
    // start fails the program keeps running and reports the error.
    auto started =
        deps_.Start ? deps_.Start(plan.argv) : base::Result<int>(base::Fail("no runner"));
    if (!started) {
        if (!deps_.ShowNote.empty()) dropShowNote(deps_.ShowNote);
        say(lang::T("wizard.restart.failed", started.error()), true);
        return;
    }
    // After the script, its name and the process ID: the program.
    base::Logf("Мастер: перезапуск по просьбе человека — %s", plan.argv[5]);
    if (deps_.Exit) deps_.Exit(0);
}

void WizardBridge::goWizardAutostart(bool on) {
    pushAutostart(on);
}

// The state is read back after a change instead of being assumed: if switching on fails, the box
// returns to off beside the failure note. *set is read only when r is an error, which only
// AgentSet can produce, and that runs only when set has a value.
void WizardBridge::pushAutostart(std::optional<bool> set) {
    tasks_.Go([this, set] {
        const std::lock_guard lock(agentMu_);
        base::Status r;
        if (set && deps_.AgentSet) r = deps_.AgentSet(*set);
        const bool installed = deps_.AgentInstalled && deps_.AgentInstalled();
        native_.uiWizardAutostart(installed,
                                  r ? wizAutoNote(installed) : wizAutoFailed(*set, r.error()));
    });
}

// Clearing stop_ lets showWizard open a new window. The watcher is signalled but not joined, so a
// permission check still in progress does not hold up the main thread.
void WizardBridge::goWizardClosed() {
    std::shared_ptr<base::Done> stop;
    {
        std::lock_guard lock(mu_);
        stop = std::move(stop_);
        stop_.reset();
        nav_.reset();
    }
    if (stop) stop->Raise();
}

}  // namespace app
