// The setup assistant's decisions: where the program runs from, when the
// assistant is due, its pages and texts, the password check, the rows and
// notes, the done page, the marker, and the relaunch shell run for real
// against a dummy process and a target whose path is hostile shell text.
#include "app/wizard/wizard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "app/mainwindow/rowtexts.h"
#include "app/text/uilang.h"
#include "base/runner.h"
#include "base/scopeexit.h"
#include "base/start.h"
#include "desk/launchagent.h"
#include "lang/lang.h"
#include "node/settings.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp runs before each test and selects English. Some expectations spell out English text, such
// as "Done" and "Could not turn it on: boom", and would fail in another language, while those
// built with lang::T follow whatever language is set.
class Wizard : public ::testing::Test {
  protected:
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
    }
};

// The first field is what tells these three apart; the two empty ones take no part in the
// expectations below.
const desk::Permission kScreen{"screen", "", ""};
const desk::Permission kInput{"input", "", ""};
const desk::Permission kNetwork{"network", "", ""};

TEST_F(Wizard, PlacementTable) {
    // This set plays the file system, so verdicts don't depend on what is installed on the machine
    // running the test. It has no entry under /opt/y, which is what makes that prefix bare.
    const std::set<std::string> entries = {
        "/usr/share/applications/zelmoran.desktop",
        "/usr/local/share/applications/zelmoran.desktop",
        "/home/ann/.local/share/applications/zelmoran.desktop",
        "/opt/x/share/applications/zelmoran.desktop",
    };
    const app::FileCheck exists = [&](const std::string& p) { return entries.count(p) > 0; };
    struct Case {
        std::string exe, home;
        app::placeVerdict want;
    };
    // The entry is looked up from the executable's own prefix: /opt/x/bin/zelmoran leads to
    // /opt/x/share/applications/zelmoran.desktop, which is in the set, so the verdict is elsewhere
    // rather than bare. The home directory matters for .local/bin, with or without a trailing
    // slash. Linux appends " (deleted)" to the path of a running executable whose file was
    // unlinked; that suffix outranks the location, so even /usr/bin gives placeTranslocated.
    const Case cases[] = {
        {"/usr/bin/zelmoran", "/home/ann", app::placeGood},
        {"/usr/local/bin/zelmoran", "", app::placeGood},
        {"/home/ann/.local/bin/zelmoran", "/home/ann", app::placeGood},
        {"/home/ann/.local/bin/zelmoran", "/home/ann/", app::placeGood},
        {"/home/ann/.local/bin/zelmoran", "", app::placeElsewhere},  // no home
        {"/home/ann/.local/bin/zelmoran", "/home/bob", app::placeElsewhere},
        {"/opt/x/bin/zelmoran", "/home/ann", app::placeElsewhere},
        {"/opt/y/bin/zelmoran", "/home/ann", app::placeBare},  // no desktop entry
        {"/usr/BIN/zelmoran", "/home/ann", app::placeBare},    // names are exact
        {"/home/ann/src/zelmoran/build/src/app/zelmoran", "/home/ann",
         app::placeBare},                               // a build tree
        {"bin/zelmoran", "/home/ann", app::placeBare},  // not absolute
        {"", "/home/ann", app::placeBare},
        {"/usr/bin/zelmoran (deleted)", "/home/ann", app::placeTranslocated},
        {"/tmp/zelmoran (deleted)", "", app::placeTranslocated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.exe + " home " + c.home);
        EXPECT_EQ(app::placementOf(c.exe, c.home, exists), c.want);
    }
    // With a desktop entry present the result is the executable's path itself and true; without
    // one the path comes back empty along with false.
    EXPECT_EQ(app::bundleOf("/opt/x/bin/zelmoran", exists),
              std::make_pair(std::string("/opt/x/bin/zelmoran"), true));
    EXPECT_EQ(app::bundleOf("/opt/y/bin/zelmoran", exists), std::make_pair(std::string(), false));
}

TEST_F(Wizard, PagesTitlesAndNext) {
    // A well placed program skips the placement page. The other three verdicts put that page in
    // front, which gives the bare case 1 + 4 = 5 pages.
    EXPECT_EQ(
        app::wizardSteps(app::placeGood),
        (std::vector<int>{app::stepPassword, app::stepPerms, app::stepAutostart, app::stepDone}));
    for (app::placeVerdict place : {app::placeElsewhere, app::placeTranslocated, app::placeBare})
        EXPECT_EQ(app::wizardSteps(place).front(), app::stepPlace);
    EXPECT_EQ(app::wizardSteps(app::placeBare).size(), 5u);

    // The button reads "Done" on the last page: with four steps, index 2 still has a successor and
    // index 3 has none. A null nav and one without steps must also give "Done"; a test written as
    // at < size() - 1 would wrap round on the empty list and answer "Next".
    app::wizardNav nav{app::wizardSteps(app::placeGood), 0};
    EXPECT_EQ(app::nextTitle(nullptr), "Done");
    EXPECT_EQ(app::nextTitle(&nav), "Next");
    nav.at = 2;
    EXPECT_EQ(app::nextTitle(&nav), "Next");
    nav.at = 3;
    EXPECT_EQ(app::nextTitle(&nav), "Done");
    const app::wizardNav empty;
    EXPECT_EQ(app::nextTitle(&empty), "Done");

    app::wizardFacts f;
    f.Place = app::placeBare;
    // The first check pins which text is used, the second that the path really appears in it,
    // which comparing two lang::T results alone would not show.
    EXPECT_EQ(app::wizardWhy(app::stepPlace, f, "/x/y"), lang::T("wizard.place.bare", "/x/y"));
    EXPECT_NE(app::wizardWhy(app::stepPlace, f, "/x/y").find("/x/y"), std::string::npos);
    f.Place = app::placeGood;
    EXPECT_EQ(app::placeNote(app::placeGood, "/x"), "");
    EXPECT_EQ(app::wizardWhy(app::stepPassword, f, ""), lang::T("wizard.why.password"));
    // A stored password adds a paragraph after the usual explanation instead of replacing it.
    f.PasswordSet = true;
    EXPECT_EQ(app::wizardWhy(app::stepPassword, f, ""),
              lang::T("wizard.why.password") + "\n\n" + lang::T("wizard.why.password.set"));
    // Step numbers outside the known pages, above or below, fall back to the texts of the done
    // page.
    EXPECT_EQ(app::wizardTitle(17), lang::T("wizard.title.done"));
    EXPECT_EQ(app::wizardWhy(-1, f, ""), lang::T("wizard.why.done"));
}

TEST_F(Wizard, DueRules) {
    struct Case {
        std::vector<desk::Permission> missing;
        bool passed, passwordSet, want;
    };
    // The rows amount to: due when a permission is missing, or when the assistant was not finished
    // and no password is stored. Either a stored password or the marker is enough to silence it,
    // as long as no permission is missing.
    const Case cases[] = {
        {{}, false, false, true},      // never finished, no password
        {{}, false, true, false},      // a password is stored
        {{}, true, false, false},      // finished before
        {{kInput}, true, true, true},  // a missing permission wins over everything
        {{kScreen}, false, true, true},
    };
    for (const auto& c : cases) {
        app::wizardFacts f;
        f.Missing = c.missing;
        f.Passed = c.passed;
        f.PasswordSet = c.passwordSet;
        EXPECT_EQ(app::wizardDue(f), c.want) << c.missing.size() << " missing, passed " << c.passed
                                             << ", password " << c.passwordSet;
    }
}

TEST_F(Wizard, PasswordCheckOrder) {
    struct Case {
        std::string pass, again, want;
        bool ok;
    };
    // The order of the checks shows where two could apply: an empty first field is reported as
    // empty even though the second differs from it, and a mismatch is reported before the password
    // rules are consulted. "elevenchars" matches its repeat but has 11 characters and gets the
    // message from node::CheckNewPassword; the Cyrillic row has 12 code points in 23 bytes.
    const Case cases[] = {
        {"", "", lang::T("wizard.pass.empty"), false},
        {"", "something", lang::T("wizard.pass.empty"), false},
        {"twelve chars", "", lang::T("wizard.pass.mismatch"), false},
        {"twelve chars", "twelve charS", lang::T("wizard.pass.mismatch"), false},
        {"elevenchars", "elevenchars", node::CheckNewPassword("elevenchars"), false},
        {"двенадцать з", "двенадцать з", "", true},  // code points, not bytes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pass + "|" + c.again);
        const auto [msg, ok] = app::checkNewPassword(c.pass, c.again);
        EXPECT_EQ(msg, c.want);
        EXPECT_EQ(ok, c.ok);
    }
    // The table takes its expected text from this same function, so this makes sure that the text
    // is a real message and not an empty string matching another.
    EXPECT_FALSE(node::CheckNewPassword("elevenchars").empty());
}

TEST_F(Wizard, RowsNotesAndDoneLines) {
    // The network permission stays unknown whether or not it is listed as missing, so its row
    // claims neither state. The others are judged by the list alone: kInput counts as granted when
    // just kScreen is in it.
    EXPECT_EQ(app::wizPermRow(kNetwork, {}),
              (app::permLine{app::permUnknown, lang::T("wizard.perm.asks"), ""}));
    EXPECT_EQ(app::wizPermRow(kNetwork, {kNetwork}).state, app::permUnknown);
    EXPECT_EQ(app::wizPermRow(kScreen, {kScreen}),
              (app::permLine{app::permMissing, lang::T("wizard.perm.missing"), ""}));
    EXPECT_EQ(app::wizPermRow(kInput, {kScreen}),
              (app::permLine{app::permGranted, lang::T("wizard.perm.granted"), ""}));

    EXPECT_EQ(app::permNote({}), lang::T("wizard.perm.note.ok"));
    // One sentence for each missing permission, then the restart hint, joined by single spaces;
    // with nothing missing the ok text stands alone.
    EXPECT_EQ(app::permNote({kScreen, kInput}), lang::T("wizard.perm.note.screen") + " " +
                                                    lang::T("wizard.perm.note.input") + " " +
                                                    lang::T("wizard.perm.note.restart"));
    EXPECT_EQ(app::wizAutoNote(true), lang::T("wizard.auto.on"));
    EXPECT_EQ(app::wizAutoNote(false), lang::T("wizard.auto.off"));
    // The flag is the direction that was attempted, not the state that resulted, and the error's
    // own text ends the line.
    EXPECT_EQ(app::wizAutoFailed(true, base::Errorf("boom")), "Could not turn it on: boom");
    EXPECT_EQ(app::wizAutoFailed(false, base::Errorf("boom")), "Could not turn it off: boom");

    // A stored password gives four lines: name, number with ID, a blank, and the instructions.
    // Without one, a blank and the warning follow at indexes 4 and 5, which makes six.
    const auto with = app::wizardDoneLines("Office", 123456789, "abc", true);
    ASSERT_EQ(with.size(), 4u);
    EXPECT_EQ(with[0], lang::T("wizard.done.name", "Office"));
    EXPECT_EQ(with[1], app::mineLine(123456789, "abc"));
    EXPECT_EQ(with[2], "");
    EXPECT_EQ(with[3], lang::T("wizard.done.how"));
    const auto without = app::wizardDoneLines("Office", 0, "", false);
    ASSERT_EQ(without.size(), 6u);
    EXPECT_EQ(without[1], app::mineLine(0, ""));
    EXPECT_EQ(without[4], "");
    EXPECT_EQ(without[5], lang::T("wizard.done.nopassword"));
}

TEST_F(Wizard, Marker) {
    testing_support::TempDir dir;
    const std::string path = dir / "wizard.done";
    EXPECT_FALSE(app::wizardPassed(path));
    ASSERT_TRUE(app::markWizardPassed(path));
    EXPECT_EQ(testing_support::ReadFile(path), "1\n");
    // The mask 0777 drops the file type bits from st_mode, leaving the permissions: read and write
    // for the owner alone.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_TRUE(app::wizardPassed(path));

    // The old content is longer than "1\n" on purpose: overwriting in place would leave its tail
    // behind.
    testing_support::WriteFile(path, "something longer");
    ASSERT_TRUE(app::markWizardPassed(path));
    EXPECT_EQ(testing_support::ReadFile(path), "1\n");  // truncated

    // Existence alone decides, not content or file type, so an empty file and even a folder count
    // as passed. Writing the marker does not create missing parent folders; it reports failure.
    testing_support::WriteFile(dir / "empty", "");
    EXPECT_TRUE(app::wizardPassed(dir / "empty"));
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(app::wizardPassed(dir / "folder"));
    EXPECT_FALSE(app::markWizardPassed(dir / "no/such/folder/wizard.done"));
}

TEST_F(Wizard, RestartCommandKeepsThePathOutOfTheScript) {
    // With sh -c, the word after the script becomes $0 and the rest $1 onwards. So a[3] is a name,
    // a[4] the process to wait for and a[5] the program, and the apostrophe in the path is never
    // parsed as shell text.
    const auto a = app::restartCommand(42, "/opt/it's here/bin/zelmoran");
    // The " (deleted)" suffix must be gone from the command, since it is no part of the file's
    // name on disk; extra arguments follow the path.
    const auto b = app::restartCommand(7, "/usr/bin/zelmoran (deleted)", {"-serve"});
    ASSERT_EQ(a.size(), 6u);
    EXPECT_EQ(a[0], "/bin/sh");
    EXPECT_EQ(a[1], "-c");
    EXPECT_EQ(a[2], b[2]);  // the script is the same whatever the path
    EXPECT_EQ(a[2].find("zelmoran"), std::string::npos);
    EXPECT_EQ(a[4], "42");
    EXPECT_EQ(a[5], "/opt/it's here/bin/zelmoran");
    EXPECT_EQ(b, (std::vector<std::string>{"/bin/sh", "-c", a[2], "zelmoran-restart", "7",
                                           "/usr/bin/zelmoran", "-serve"}));
}

// Which way Restart takes, by where the process runs and how it started.
TEST_F(Wizard, RestartGoesThroughTheUserManagerOnlyInsideTheService) {
    const std::string exe = "/opt/z/bin/zelmoran";
    // --no-block makes systemctl queue the job and return instead of waiting for it, which matters
    // when the caller belongs to the service being stopped.
    const std::vector<std::string> manager = {"systemctl", "--user", "--no-block", "restart",
                                              "com.brasken.zelmoran.mac.service"};
    struct Case {
        const char* how;
        bool inService;
        std::vector<std::string> args;
        app::restartPlan want;
    } cases[] = {
        {"terminal or menu", false, {}, {false, app::restartCommand(9, exe)}},
        {"autostart entry", false, {"-serve"}, {false, app::restartCommand(9, exe, {"-serve"})}},
        {"user unit", true, {"-serve"}, {true, manager}},
        {"user unit, window shown", true, {}, {true, manager}},
    };
    // Inside the service the plan is the same with and without -serve, as the unit decides how the
    // program starts. Outside it, the arguments must be carried over by the shell command.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        EXPECT_EQ(app::restartVia(c.inService, 9, exe, c.args), c.want);
    }
    EXPECT_EQ(app::restartCommand(9, exe, {"-serve"}).back(), "-serve");
}

// Whether the process lives in the service's control group, from its
// cgroup file; the service's environment variable does not count, since a
// child started elsewhere inherits it.
TEST_F(Wizard, TheServiceIsToldByTheProcessesOwnGroup) {
    testing_support::TempDir dir;
    const std::string unit = "com.brasken.zelmoran.mac.service";
    // Each line of a cgroup file is hierarchy:controllers:path. The unit has to be a whole path
    // component, so both "x" before its name and ".d" after it are turned down.
    const std::string user = "0::/user.slice/user-1000.slice/user@1000.service/app.slice/";
    struct Case {
        std::optional<std::string> text;  // nullopt: no file
        bool want;
    } cases[] = {
        {user + unit + "\n", true},
        // A controller hierarchy of the older layout among others.
        {"12:pids:/user.slice\n1:name=systemd:/user.slice/user@1000.service/" + unit +
             "\n0::/user.slice\n",
         true},
        {"0::/user.slice/user-1000.slice/session-3.scope\n", false},
        {user + "app-gnome-zelmoran-4242.scope\n", false},
        {user + "x" + unit + "\n", false},
        {user + unit + ".d\n", false},
        {"", false},
        {std::nullopt, false},
    };
    // Set for the whole table, so the false rows would fail if the variable were taken as
    // evidence.
    const testing_support::EnvVar supervised("ZELMORAN_SUPERVISED", "1");
    int i = 0;
    for (const Case& c : cases) {
        // A new name for each case keeps an earlier file from answering for a later one; the
        // nullopt row, cgroup7, is left unwritten and so tests a file that doesn't exist.
        const std::string file = dir / ("cgroup" + std::to_string(i++));
        if (c.text) testing_support::WriteFile(file, *c.text);
        SCOPED_TRACE(c.text.value_or("(no file)"));
        EXPECT_EQ(desk::inServiceGroup(file), c.want);
    }
}

// The children of a process, from /proc.
std::string childrenOf(int pid) {
    // The main thread's ID equals the process ID, hence the number twice. If the process is gone
    // the open fails and the result is empty, the same as for no children.
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::string s;
    std::getline(in, s);
    return s;
}

// Polls every 20 ms for up to 60 s. The check after the loop catches a condition that came true
// during the last sleep.
template <typename P>
bool waitUntil(P pred) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

TEST_F(Wizard, RelaunchWaitsForTheOldProcessAndStartsExactlyTheTarget) {
    testing_support::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path cwd = fs::current_path();
    // Leftovers from an earlier run would fail the checks at the end; removing a file that isn't
    // there is no error.
    fs::remove(cwd / "pwned");
    fs::remove(cwd / "pwned2");

    // A folder and a file name that are shell text of every dangerous kind.
    const std::string folder =
        dir / "a b 'single' \"double\" $(touch pwned) `touch pwned2` ;touch pwned\nnext line";
    fs::create_directories(folder);
    const std::string target = folder + "/run me $(touch pwned)";
    const std::string ran = dir / "ran";
    // printf repeats its format for each argument, so the file gets $0 and every argument, each
    // closed by a bar. That shows where one argument ends and the next begins. The output lies
    // outside the oddly named folder, which keeps the redirection itself plain.
    testing_support::WriteFile(target, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" + ran + "'\n");
    fs::permissions(target, fs::perms::owner_all);

    // Stands for the old program. It is killed below, and its 600 s outlast the 60 s waits.
    auto dummy = base::SysStart({"sleep", "600"});
    ASSERT_TRUE(dummy) << dummy.error().Message();
    int dummyPid = *dummy;
    // Cleans up when an ASSERT returns early. The pid is set to 0 once reaped, because the system
    // may give the number to an unrelated process, which this would then kill.
    const base::ScopeExit endDummy([&] {
        if (dummyPid > 0) {
            ::kill(dummyPid, SIGKILL);
            ::waitpid(dummyPid, nullptr, 0);
        }
    });
    // Must arrive as one argument, neither split at the spaces nor expanded.
    const std::string word = "two words $(touch pwned)";
    auto shell = base::SysStart(app::restartCommand(dummyPid, target, {"-serve", word}));
    ASSERT_TRUE(shell) << shell.error().Message();
    int shellPid = *shell;
    const base::ScopeExit endShell([&] {
        if (shellPid > 0) {
            ::kill(shellPid, SIGKILL);
            ::waitpid(shellPid, nullptr, 0);
        }
    });

    // The shell has begun polling (its first sleep is running) and the target
    // has not started while the old process lives.
    ASSERT_TRUE(waitUntil([&] { return !childrenOf(shellPid).empty(); }));
    // Meaningful only after the wait above: before the shell has started polling, the file would
    // be absent anyway.
    EXPECT_FALSE(fs::exists(ran));

    ::kill(dummyPid, SIGKILL);
    int status = 0;
    // Reaping is part of the setup, not just tidying: a killed child remains a zombie, with its
    // pid still in use, until its parent waits for it, so a shell watching that pid could go on
    // waiting.
    ASSERT_EQ(::waitpid(dummyPid, &status, 0), dummyPid);
    dummyPid = 0;
    // The redirection creates the file before printf fills it, so existence alone is too early.
    // The content is read further down, once the shell's process has been reaped.
    ASSERT_TRUE(waitUntil([&] { return fs::exists(ran) && fs::file_size(ran) > 0; }));
    ASSERT_EQ(::waitpid(shellPid, &status, 0), shellPid);
    shellPid = 0;
    EXPECT_TRUE(WIFEXITED(status));
    // Exactly that file, with exactly those arguments.
    EXPECT_EQ(testing_support::ReadFile(ran), target + "|-serve|" + word + "|");
    // touch was given relative names, so a stray command would leave its file in the working
    // directory of whichever shell ran it; these are the likely ones.
    for (const fs::path& where : {cwd, fs::path(dir.path()), fs::path(folder)}) {
        EXPECT_FALSE(fs::exists(where / "pwned")) << where;
        EXPECT_FALSE(fs::exists(where / "pwned2")) << where;
    }
}

}  // namespace
