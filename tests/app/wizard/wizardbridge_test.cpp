// The assistant's core against a recording window, on a real settings file
// and marker in a temporary HOME: when it opens by itself, its pages and
// navigation, moving on after a grant, the password, the relaunch, the file
// manager and start at login.
#include "app/wizard/wizardbridge.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/text/uilang.h"
#include "app/wizard/shownote.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

// One page change as the bridge asked for it. lastShow hands back the newest of these, so a test
// can tell which page is up.
struct Shown {
    int step;
    bool hideBack;
    std::string next;
};

// Stands in for the real window and only records. Calls can come from the test's own thread and
// from the bridge's tasks, so each one goes through add, which changes the records under mu and
// wakes whoever sits in waitFor.
class Recorder final : public app::NativeWizard {
  public:
    void uiWizardRun(app::uiWizardArgs a) override {
        add([&] { runs.push_back(std::move(a)); });
    }
    void uiWizardFront() override {
        add([&] { ++fronts; });
    }
    void uiWizardShow(int step, bool hideBack, std::string next) override {
        add([&] { shows.push_back({step, hideBack, std::move(next)}); });
    }
    void uiWizardPerm(int index, int state, std::string text, std::string button) override {
        // The row index is dropped: rows are kept in the order of the calls, and a test picks out
        // a round by taking the last entries.
        add([&] { perms.push_back({state, std::move(text), std::move(button)}); });
        (void)index;
    }
    void uiWizardPermNote(std::string text) override {
        add([&] { notes.push_back(std::move(text)); });
    }
    void uiWizardAutostart(bool on, std::string note) override {
        add([&] { autostarts.push_back({on, std::move(note)}); });
    }
    void uiWizardDone(std::vector<std::string> lines) override {
        add([&] { dones.push_back(std::move(lines)); });
    }
    void uiWizardStatus(std::string text, bool isError) override {
        add([&] { statuses.push_back({std::move(text), isError}); });
    }
    void uiWizardClose() override {
        add([&] { ++closes; });
    }

    // Blocks until pred holds, or gives up after 60 seconds and returns what pred says then. pred
    // runs with mu held, so it has to read the record vectors directly; calling lastShow from it
    // would lock the same mutex twice.
    template <typename P>
    bool waitFor(P pred) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 60s, pred);
    }

    std::mutex mu;
    std::condition_variable cv;
    std::vector<app::uiWizardArgs> runs;
    std::vector<Shown> shows;
    std::vector<app::permLine> perms;
    std::vector<std::string> notes;
    std::vector<std::pair<bool, std::string>> autostarts;
    std::vector<std::vector<std::string>> dones;
    std::vector<std::pair<std::string, bool>> statuses;
    int fronts = 0, closes = 0;

  private:
    template <typename F>
    void add(F f) {
        std::lock_guard lock(mu);
        f();
        cv.notify_all();
    }
};

// The one permission the tests report as missing. Without it in the list the assistant takes the
// permissions as granted.
const desk::Permission kScreen{"screen", "Запись экрана", ""};

// Replaces the bridge's ties to the system with lambdas that record their calls and answer from
// the fixture's fields. Those calls may arrive on a task's thread, hence mu around the recorded
// data; the recorder has a mutex of its own.
class Assistant : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        // Fixes the language, since some expectations are literal English, such as "Next" and
        // "Could not turn it on: systemd is not there".
        lang::Set("en");
        env.Shared()->UseSettings(desk::SettingsPath());
        deps.Env = &env;
        // exe is read at each call, so a test can move or lose the executable while the bridge
        // lives.
        deps.Exe = [this]() -> base::Result<std::string> {
            if (exe.empty()) return base::Fail("cannot find executable path");
            return exe;
        };
        deps.Home = [] { return std::string("/home/ann"); };
        // Only these two desktop entries exist for the bridge, one under each prefix the tests
        // place the program in; the machine's own files play no part.
        deps.Exists = [](const std::string& p) {
            return p == "/usr/share/applications/zelmoran.desktop" ||
                   p == "/opt/x/share/applications/zelmoran.desktop";
        };
        // The count goes up and the list is copied under one lock. Once waitChecks has seen the
        // count, a later setMissing can no longer change the answer of that check.
        deps.Missing = [this] {
            std::lock_guard lock(mu);
            ++checks;
            cv.notify_all();
            return missing;
        };
        deps.AgentInstalled = [] { return false; };
        deps.DonePath = [this] { return marker; };
        // Work for the main thread is only queued here. It runs when a test calls it, which lets
        // the test look at the state before and after.
        deps.OnMain = [this](std::function<void()> fn) {
            std::lock_guard lock(mu);
            posted.push_back(std::move(fn));
            cv.notify_all();
        };
        deps.Start = [this](const std::vector<std::string>& argv) -> base::Result<int> {
            std::lock_guard lock(mu);
            started.push_back(argv);
            // Looks for the note at the moment of the call, not afterwards, which is how the tests
            // prove that the note is written before anything is started.
            noteAtCall.push_back(std::filesystem::exists(note));
            if (startFails) return base::Fail("sh: no such file");
            return 4242;
        };
        deps.Run = [this](const std::vector<std::string>& argv,
                          std::chrono::milliseconds) -> base::Result<std::string> {
            std::lock_guard lock(mu);
            ran.push_back(argv);
            noteAtCall.push_back(std::filesystem::exists(note));
            if (runFails) return base::Fail("xdg-open: exit status 4");
            return std::string();
        };
        // The address is recorded before the failure is returned, so uris also holds requests that
        // did not succeed.
        deps.ShowItems = [this](const std::string& uri) -> base::Status {
            std::lock_guard lock(mu);
            uris.push_back(uri);
            if (noBus) return base::Fail("no session bus");
            return {};
        };
        // Only notes the code. The test process lives on, and so does the bridge, which is why one
        // test can ask for several restarts.
        deps.Exit = [this](int code) {
            std::lock_guard lock(mu);
            exits.push_back(code);
        };
        deps.Tick = 1h;  // rounds are driven by hand unless a test says otherwise
    }

    // Builds the bridge on first use, so a test changes deps before its first call. After
    // bridge_.reset() the next call makes a new bridge, which has its one automatic check still
    // ahead of it.
    app::WizardBridge& bridge() {
        if (!bridge_) bridge_.emplace(deps, rec);
        return *bridge_;
    }
    void setMissing(std::vector<desk::Permission> m) {
        std::lock_guard lock(mu);
        missing = std::move(m);
    }
    // Waits for at least n checks, not exactly n, because a running watcher may add more.
    bool waitChecks(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 60s, [&] { return checks >= n; });
    }
    bool waitPosted() {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 60s, [&] { return !posted.empty(); });
    }
    // Returns a copy taken under the recorder's lock. At least one page must have been shown
    // already, as back() on an empty vector is undefined.
    Shown lastShow() {
        std::lock_guard lock(rec.mu);
        return rec.shows.back();
    }

    // Has to stay ahead of marker and note, whose initializers build their paths from it.
    testing_support::TempHome home;
    node::HostEnv env;
    app::WizardDeps deps;
    Recorder rec;
    std::string exe = "/usr/bin/zelmoran";
    std::string marker = home / "wizard.done";
    std::mutex mu;
    std::condition_variable cv;
    std::vector<desk::Permission> missing;
    int checks = 0;
    std::vector<std::function<void()>> posted;
    std::vector<std::vector<std::string>> started, ran;
    std::vector<std::string> uris;
    std::vector<int> exits;
    std::string note = home / "restart.show";
    std::vector<bool> noteAtCall;  // whether the note was there at each start or run
    bool startFails = false, runFails = false, noBus = false;
    // Declared last so that it is destroyed first: its destructor joins the tasks, and those still
    // use the mutexes, flags and vectors above.
    std::optional<app::WizardBridge> bridge_;
};

TEST_F(Assistant, OpensByItselfOnlyWhenDueAndOncePerProcess) {
    struct Case {
        bool password, markerThere;
        std::vector<desk::Permission> missing;
        bool due;
    };
    // With nothing missing, a password or a marker alone keeps the window shut. The last row has
    // both and is still due, because a missing permission outweighs them.
    const Case cases[] = {
        {false, false, {}, true},
        {true, false, {}, false},
        {false, true, {}, false},
        {true, true, {kScreen}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "password " << c.password << " marker " << c.markerThere
                                        << " missing " << c.missing.size());
        // Settings, marker and queue outlive a row, so each row sets them all again and does not
        // lean on the one before.
        ASSERT_TRUE(
            env.Shared()->Settings.ChangePassword(c.password ? "a long enough secret" : ""));
        std::filesystem::remove(marker);
        if (c.markerThere) testing_support::WriteFile(marker, "1\n");
        setMissing(c.missing);
        posted.clear();
        {
            // A bridge of its own for each row, since the automatic check happens once per bridge.
            // Leaving the block joins the check, so the size of posted is final when it is
            // compared; a due row gives 1 despite two calls.
            app::WizardBridge b(deps, rec);
            b.maybeShowWizard();
            b.maybeShowWizard();
        }  // joins the check
        EXPECT_EQ(posted.size(), c.due ? 1u : 0u);
    }

    // Only the first call checks, even when the assistant has become due since.
    ASSERT_TRUE(env.Shared()->Settings.ChangePassword("a long enough secret"));
    setMissing({});
    posted.clear();
    checks = 0;
    bridge().maybeShowWizard();
    // Without this wait the first check might run after kScreen is set and find the assistant due.
    ASSERT_TRUE(waitChecks(1));
    setMissing({kScreen});
    bridge().maybeShowWizard();
    bridge_.reset();
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(checks, 1);

    // When due, the work it posts to the main thread opens the window.
    bridge().maybeShowWizard();
    ASSERT_TRUE(waitPosted());
    EXPECT_TRUE(rec.runs.empty());
    std::function<void()> open;
    {
        // Copied out under the lock but called without it: opening the window may reach lambdas
        // that take mu themselves.
        std::lock_guard lock(mu);
        open = posted[0];
    }
    open();
    EXPECT_EQ(rec.runs.size(), 1u);
    bridge().goWizardClosed();
}

TEST_F(Assistant, PagesFollowThePlaceAndNavigationEndsWithTheMarker) {
    exe = "/opt/x/bin/zelmoran";  // installed elsewhere: the place page comes first
    bridge().showWizard();
    ASSERT_EQ(rec.runs.size(), 1u);
    const app::uiWizardArgs& a = rec.runs[0];
    EXPECT_EQ(a.stepIds, (std::vector<int>{app::stepPlace, app::stepPassword, app::stepPerms,
                                           app::stepAutostart, app::stepDone}));
    ASSERT_EQ(a.whys.size(), 5u);
    EXPECT_NE(a.whys[0].find("/opt/x/bin/zelmoran"), std::string::npos);
    EXPECT_EQ(a.titles[1], lang::T("wizard.title.password"));
    EXPECT_EQ(a.chrome.size(), 19u);
    EXPECT_EQ(a.chrome[0], lang::T("wizard.window.title"));
    EXPECT_EQ(a.permTitles.size(), 3u);
    EXPECT_EQ(a.netNote, lang::T("wizard.perm.network"));
    ASSERT_EQ(rec.shows.size(), 1u);
    EXPECT_EQ(rec.shows[0].step, app::stepPlace);
    // There is nothing to go back to on the first page, whichever page that is; the password page
    // hides the button too when it comes first.
    EXPECT_TRUE(rec.shows[0].hideBack);
    EXPECT_EQ(rec.shows[0].next, "Next");

    // Opening again only brings it forward.
    bridge().showWizard();
    EXPECT_EQ(rec.runs.size(), 1u);
    EXPECT_EQ(rec.fronts, 1);

    bridge().goWizardBack();  // never below the first page
    EXPECT_EQ(lastShow().step, app::stepPlace);
    for (int step : {app::stepPassword, app::stepPerms, app::stepAutostart}) {
        bridge().goWizardNext();
        EXPECT_EQ(lastShow().step, step);
    }
    EXPECT_FALSE(lastShow().hideBack);
    bridge().goWizardNext();
    EXPECT_EQ(lastShow().step, app::stepDone);
    EXPECT_EQ(lastShow().next, "Done");
    // The lines of the done page may arrive after goWizardNext has returned, unlike the page
    // change itself, so they are waited for.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.dones.empty(); }));
    EXPECT_EQ(rec.dones.back().size(), 6u);  // no password: the warning too

    // Reaching the last page is not enough. The marker appears only with the Next that leaves it,
    // and that same call closes the window.
    EXPECT_FALSE(app::wizardPassed(marker));
    bridge().goWizardNext();
    EXPECT_TRUE(app::wizardPassed(marker));
    EXPECT_EQ(testing_support::ReadFile(marker), "1\n");
    EXPECT_EQ(rec.closes, 1);

    // Closed, then opened again: fresh, from the first page; closing writes
    // no marker.
    bridge().goWizardClosed();
    // The marker from the first pass has to go, or the final check could not tell that closing
    // wrote none.
    std::filesystem::remove(marker);
    exe = "/usr/bin/zelmoran";
    bridge().showWizard();
    ASSERT_EQ(rec.runs.size(), 2u);
    EXPECT_EQ(rec.runs[1].stepIds.size(), 4u);
    EXPECT_EQ(lastShow().step, app::stepPassword);
    EXPECT_TRUE(lastShow().hideBack);
    bridge().goWizardClosed();
    EXPECT_FALSE(app::wizardPassed(marker));
}

// Moving on needs two things in order: a check that saw something missing, then two checks in a
// row that did not. The watcher's tick is an hour here, so the rounds are the calls made below.
TEST_F(Assistant, MovesOnTwoChecksAfterAMissingPermissionIsGranted) {
    bridge().showWizard();  // password page first
    bridge().goWizardNext();
    ASSERT_EQ(lastShow().step, app::stepPerms);
    const std::vector<desk::Permission> rows = desk::tcc{}.All();

    // Everything granted from the start: it never moves by itself.
    setMissing({});
    for (int i = 0; i < 4; ++i)
        bridge().refreshWizardPerms(rows);
    EXPECT_EQ(lastShow().step, app::stepPerms);

    setMissing({kScreen});
    bridge().refreshWizardPerms(rows);
    {
        std::lock_guard lock(rec.mu);
        ASSERT_GE(rec.perms.size(), 3u);
        // A round adds one entry per row, so the last three belong to the round just run: the
        // screen row is missing, the second is granted and the state of the third cannot be told.
        const std::vector<app::permLine> last3(rec.perms.end() - 3, rec.perms.end());
        EXPECT_EQ(last3[0].state, app::permMissing);
        EXPECT_EQ(last3[1].state, app::permGranted);
        EXPECT_EQ(last3[2].state, app::permUnknown);
        for (const auto& l : last3)
            EXPECT_EQ(l.button, "");
        EXPECT_EQ(rec.notes.back(),
                  lang::T("wizard.perm.note.screen") + " " + lang::T("wizard.perm.note.restart"));
    }
    setMissing({});
    bridge().refreshWizardPerms(rows);
    EXPECT_EQ(lastShow().step, app::stepPerms);  // one check is not enough
    bridge().refreshWizardPerms(rows);
    EXPECT_EQ(lastShow().step, app::stepAutostart);

    // Back to it: the tracking starts afresh and it stays.
    bridge().goWizardBack();
    for (int i = 0; i < 3; ++i)
        bridge().refreshWizardPerms(rows);
    // Three clean checks would have been enough before, but what was seen missing is forgotten on
    // coming back; otherwise nobody could stay on this page to read it.
    EXPECT_EQ(lastShow().step, app::stepPerms);
    bridge().goWizardClosed();
}

TEST_F(Assistant, TheWatcherFollowsAGrantByItself) {
    // Set before bridge() builds the bridge, so the watcher runs its rounds quickly and no test
    // code drives them.
    deps.Tick = 5ms;
    setMissing({kScreen});
    bridge().showWizard();
    bridge().goWizardNext();
    // The grant may only come after a round has seen kScreen missing. Granted earlier, it would
    // look like a permission that was there from the start, and the page would stay.
    ASSERT_TRUE(rec.waitFor([&] { return rec.notes.size() >= 2; }));  // seen missing
    EXPECT_EQ(lastShow().step, app::stepPerms);
    setMissing({});
    ASSERT_TRUE(rec.waitFor([&] { return rec.shows.back().step == app::stepAutostart; }));
    bridge().goWizardClosed();
    bridge_.reset();  // the watcher has ended: the bridge joins it
}

TEST_F(Assistant, PasswordIsCheckedStoredAndAnswered) {
    bridge().showWizard();
    // The two entries differ in the last letter only. The bridge refuses them, reports an error
    // (the true in the pair) and stores nothing.
    EXPECT_FALSE(bridge().goWizardPassword("twelve chars", "twelve charz"));
    ASSERT_FALSE(rec.statuses.empty());
    EXPECT_EQ(rec.statuses.back(), std::make_pair(lang::T("wizard.pass.mismatch"), true));
    EXPECT_FALSE(env.PasswordRequired());

    EXPECT_FALSE(bridge().goWizardPassword("short", "short"));
    // The refusal is worded by node::CheckNewPassword, so the window and the password rule cannot
    // drift apart.
    EXPECT_EQ(rec.statuses.back().first, node::CheckNewPassword("short"));

    EXPECT_TRUE(bridge().goWizardPassword("twelve chars", "twelve chars"));
    EXPECT_EQ(rec.statuses.back(), std::make_pair(lang::T("wizard.pass.done"), false));
    EXPECT_TRUE(env.PasswordRequired());
    EXPECT_TRUE(env.Shared()->Settings.CheckPassword("twelve chars"));

    // The done page drops its warning.
    for (int i = 0; i < 3; ++i)
        bridge().goWizardNext();
    // Storing the password did not turn the page: three times Next leads from the password page
    // over permissions and start at login to the done page.
    ASSERT_TRUE(rec.waitFor([&] { return !rec.dones.empty(); }));
    EXPECT_EQ(rec.dones.back().size(), 4u);
    EXPECT_EQ(rec.dones.back()[0], lang::T("wizard.done.name", env.DisplayName()));
    bridge().goWizardClosed();
}

TEST_F(Assistant, RestartStartsTheShellThenQuits) {
    // Linux adds " (deleted)" to the path of a running executable whose file was removed or
    // replaced. The relaunch must start the path without it, as the last argument shows.
    exe = "/opt/x/bin/zelmoran (deleted)";
    bridge().showWizard();
    bridge().goWizardRestart();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], app::restartCommand(static_cast<int>(::getpid()), exe));
    EXPECT_EQ(started[0].back(), "/opt/x/bin/zelmoran");
    EXPECT_EQ(exits, std::vector<int>{0});

    // The shell cannot start: said in red, the process keeps running.
    startFails = true;
    bridge().goWizardRestart();
    EXPECT_EQ(exits.size(), 1u);
    EXPECT_TRUE(rec.statuses.back().second);
    // rfind from position 0 tests for a prefix; the cause of the failure follows it.
    EXPECT_EQ(rec.statuses.back().first.rfind(lang::T("wizard.restart.failed", ""), 0), 0u);

    // No executable path: nothing is started.
    exe.clear();
    bridge().goWizardRestart();
    // Still two: the start that worked and the one that failed, which is recorded as well. The
    // third request ended before Start was reached.
    EXPECT_EQ(started.size(), 2u);
    EXPECT_NE(rec.statuses.back().first.find("cannot find executable path"), std::string::npos);
    bridge().goWizardClosed();
}

// Started from the autostart entry, the relaunch shell starts the login
// service again; inside the service's own group the user manager restarts
// the service, and this process quits only once that was asked.
TEST_F(Assistant, RestartKeepsTheWayTheProgramWasStarted) {
    exe = "/opt/x/bin/zelmoran";
    deps.RestartArgs = {"-serve"};
    bool inService = false;
    // Captured by reference, so flipping the variable later switches the same bridge from the
    // shell to the user manager.
    deps.InService = [&inService] { return inService; };
    bridge().showWizard();
    bridge().goWizardRestart();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], app::restartCommand(static_cast<int>(::getpid()), exe, {"-serve"}));
    EXPECT_EQ(exits, std::vector<int>{0});

    // The user manager cannot be asked: said in red, nothing ends.
    inService = true;
    exe.clear();  // not needed on this way
    {
        std::lock_guard lock(mu);
        runFails = true;
    }
    bridge().goWizardRestart();
    // This is the first status of the test, as the restart through the shell said nothing. The ask
    // runs on a task, so its answer has to be waited for.
    ASSERT_TRUE(rec.waitFor([&] { return rec.statuses.size() == 1; }));
    EXPECT_TRUE(rec.statuses.back().second);
    EXPECT_EQ(rec.statuses.back().first.rfind(lang::T("wizard.restart.failed", ""), 0), 0u);
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(posted.empty());
        runFails = false;
    }

    bridge().goWizardRestart();
    ASSERT_TRUE(waitPosted());
    {
        std::lock_guard lock(mu);
        // One ask that failed and one that worked, both with the same command.
        ASSERT_EQ(ran.size(), 2u);
        for (const auto& argv : ran)
            EXPECT_EQ(argv,
                      (std::vector<std::string>{"systemctl", "--user", "--no-block", "restart",
                                                "com.brasken.zelmoran.mac.service"}));
    }
    EXPECT_EQ(started.size(), 1u);  // no shell inside the service
    EXPECT_EQ(exits.size(), 1u);    // the quit waits for the main thread
    std::function<void()> quit;
    {
        std::lock_guard lock(mu);
        // Has to be copied out first: Exit locks mu, so running it inside this block would lock
        // the mutex twice.
        quit = posted.front();
    }
    quit();
    EXPECT_EQ(exits, (std::vector<int>{0, 0}));
    bridge().goWizardClosed();
}

// The login service's Restart, by the relaunch shell or by the user
// manager, leaves the note that its next start shows the window before it
// starts or asks anything; a restart that cannot be started or asked for
// takes the note back.
TEST_F(Assistant, TheLoginServicesRestartLeavesTheNoteToShowItsWindow) {
    // Both ways to restart, each once with success and once with failure, on one bridge whose
    // window stays open throughout.
    struct Case {
        const char* name;
        bool inService, fails;
    } cases[] = {
        {"relaunch shell", false, false},
        {"relaunch shell fails", false, true},
        {"user manager", true, false},
        {"user manager fails", true, true},
    };
    deps.RestartArgs = {"-serve"};
    deps.ShowNote = note;
    bool inService = false;
    deps.InService = [&inService] { return inService; };
    bridge().showWizard();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inService = c.inService;
        {
            std::lock_guard lock(mu);
            // Both flags are set because a row uses only one of the two ways, and the other flag
            // then has no effect.
            startFails = runFails = c.fails;
            noteAtCall.clear();
            posted.clear();
        }
        // Statuses pile up over the rows, so a new one is recognised by the count growing past
        // this value.
        std::size_t said = 0;
        {
            std::lock_guard lock(rec.mu);
            said = rec.statuses.size();
        }
        bridge().goWizardRestart();
        if (c.inService) {
            // The ask runs on a task: its end is a quit posted or a word said.
            ASSERT_TRUE(c.fails ? rec.waitFor([&] { return rec.statuses.size() > said; })
                                : waitPosted());
        }
        {
            std::lock_guard lock(mu);
            // Comparing with a single true says two things: there was exactly one call, and the
            // note was already there when it came.
            EXPECT_EQ(noteAtCall, std::vector<bool>{true});
        }
        EXPECT_EQ(std::filesystem::exists(note), !c.fails);
        // The next start of the service takes it.
        EXPECT_EQ(app::takeShowNote(note), !c.fails);
        // Taking the note also removes it, so it shows the window for one start and not for the
        // ones after.
        EXPECT_FALSE(std::filesystem::exists(note));
    }
    bridge().goWizardClosed();
}

TEST_F(Assistant, RevealAsksTheFileManagerElseOpensTheFolder) {
    exe = "/opt/x/bin/zelmoran";
    bridge().showWizard();
    bridge().goWizardReveal();
    EXPECT_EQ(uris, std::vector<std::string>{"file:///opt/x/bin/zelmoran"});
    EXPECT_TRUE(ran.empty());

    noBus = true;
    bridge().goWizardReveal();
    // Joining also means ran can be read without the lock, as no task is left that could add to
    // it.
    bridge_.reset();  // joins the task that ran xdg-open
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ(ran[0], (std::vector<std::string>{"xdg-open", "/opt/x/bin"}));

    runFails = true;
    bridge().showWizard();
    bridge().goWizardReveal();
    bridge_.reset();
    EXPECT_TRUE(rec.statuses.back().second);
    // The text comes from Run's failure, so the cause reaches the user and not just the fact that
    // it failed.
    EXPECT_NE(rec.statuses.back().first.find("exit status 4"), std::string::npos);

    // An unknown executable: nothing to show.
    exe.clear();
    uris.clear();
    ran.clear();
    bridge().showWizard();
    bridge().goWizardReveal();
    bridge_.reset();
    EXPECT_TRUE(uris.empty());
    EXPECT_TRUE(ran.empty());
    // Slashes stay, a space becomes %20 and the apostrophe %27. The Cyrillic letter is two bytes
    // in UTF-8, D0 and B6, and each is escaped by itself.
    EXPECT_EQ(app::fileUri("/a b/it's/ж"), "file:///a%20b/it%27s/%D0%B6");
}

TEST_F(Assistant, StartAtLoginShowsTheRealStateAfterAFailure) {
    deps.AgentSet = [](bool) -> base::Status { return base::Fail("systemd is not there"); };
    deps.AgentInstalled = [] { return false; };
    bridge().showWizard();
    // The window opens before the state is known; the state follows it.
    ASSERT_EQ(rec.runs.size(), 1u);
    // No value, as opposed to false: the window must not claim that start at login is off before
    // that was looked up.
    EXPECT_EQ(rec.runs[0].autostartOn, std::nullopt);
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 1; }));
    EXPECT_FALSE(rec.autostarts[0].first);
    EXPECT_EQ(rec.autostarts[0].second, lang::T("wizard.auto.off"));

    bridge().goWizardAutostart(true);
    ASSERT_TRUE(rec.waitFor([&] { return rec.autostarts.size() == 2; }));
    // The switch was asked to go on but shows off, the state AgentInstalled reports, with the
    // cause next to it.
    EXPECT_FALSE(rec.autostarts[1].first);
    EXPECT_EQ(rec.autostarts[1].second, "Could not turn it on: systemd is not there");

    // A row's button outside the rows does nothing.
    bridge().goWizardPerm(3);
    // The valid rows are 0 to 2, so 3 and -1 lie just outside at either end. The reset below joins
    // the tasks, so a late status would be seen too.
    bridge().goWizardPerm(-1);
    bridge_.reset();
    EXPECT_TRUE(rec.statuses.empty());
}

}  // namespace
