// The settings window on the offscreen platform: one window at a time, the
// rebuild after a language change, the password note, Return and Escape, the
// permission rows and late updates, its height; and with the real form on a
// temporary settings file, a permission check that blocks never stops the
// window's event loop.
#include "app/ui/settingswindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "app/settings/settingsform.h"
#include "app/text/uilang.h"
#include "desk/paths.h"
#include "lang/lang.h"
#include "qtapp.h"
#include "support/tempdir.h"
#include "windowpeers.h"

namespace {

// Drives the settings window through its native interface and checks two sides: what the widgets
// show, and which callbacks come back. Most tests use the Window fixture, where a recording Calls
// object stands in for the core and a ready set of arguments fills the window. A test opens the
// window, acts on widgets found by object name, then compares labels, colours and recorded calls.
// The last test puts the real form behind the window and holds one of its checks on a condition
// variable while the event loop is exercised. This red marks a warning or a missing permission.
const QColor kRed(0xd7, 0x26, 0x1e);

// Stands in for the core: it records each callback in order, so a test can compare a whole vector
// and catch an extra call as well as a missing one. Only Save has an outcome to choose, through
// refusal; the other callbacks just take note.
struct Calls final : app::SettingsCallbacks {
    int saves = 0, refreshes = 0;
    std::vector<int> langs, requests;
    std::vector<bool> autostarts;
    std::string lastName, lastPass, lastRelay;
    std::string refusal;  // empty: Save succeeds

    // Returns 1 for success, or 0 with the reason written to errBuf. The values are recorded
    // before refusal is looked at, so a refused Save can still be checked for what it sent.
    int goSettingsSave(const std::string& name, const std::string& pass, const std::string& relay,
                       char* errBuf, int errLen) override {
        ++saves;
        lastName = name;
        lastPass = pass;
        lastRelay = relay;
        if (refusal.empty()) return 1;
        app::writeRefusal(refusal, errBuf, errLen);
        return 0;
    }
    void goSettingsAutostart(bool on) override { autostarts.push_back(on); }
    // Keeps the index and the name; the last two arguments are dropped. The name goes into the
    // same lastName that Save writes, so it tells about the latest of the two calls.
    void goSettingsLang(int index, const std::string& name, const std::string&,
                        const std::string&) override {
        langs.push_back(index);
        lastName = name;
    }
    void goSettingsPermRequest(int index) override { requests.push_back(index); }
    void goSettingsRefresh() override { ++refreshes; }
};

// The baseline most tests start from: three permission rows, three languages with the third
// chosen, start at login on. A test changes just the fields it is about, so expected texts such as
// "checking…" come from here.
app::uiSettingsArgs args(const std::string& status = "") {
    app::uiSettingsArgs a;
    a.name = "Workshop";
    // The placeholder goes into the field as its text, so an untouched password comes back from
    // Save as this same string.
    a.pass = std::string(app::kPasswordPlaceholder);
    a.relay = "relay.example:8890";
    a.passWarn = "no password: anyone may connect";
    a.passOk = "asked on every connection";
    a.autostartOn = true;
    a.autoNote = "starts at login";
    a.permTitles = {"Screen", "Input", "Network"};
    // The empty third entry is deliberate: row 2 must end up with no tooltip, while row 0 shows
    // "fix screen".
    a.permFixes = {"fix screen", "fix input", ""};
    a.langTitles = {"System (English)", "English", "Русский"};
    a.langIndex = 2;
    a.words = {{"settings.title", "Settings"}, {"app.save", "Save"},
               {"app.cancel", "Cancel"},       {"app.grant", "Grant"},
               {"perm.checking", "checking…"}, {"settings.perms.checking", "checking all…"}};
    a.status = status;
    return a;
}

using Window = uitest::NativeWindowTest<ui::SettingsNativeQt, Calls, app::uiSettingsArgs,
                                        &ui::SettingsNativeQt::uiSettingsRun>;

// The same pointer after the second run shows that the window was kept, and the empty status shows
// that the second set of arguments was not applied to it.
TEST_F(Window, OpensOnceAndTheSecondOpeningOnlyRaisesIt) {
    ui::SettingsDialog* d = open(args());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Settings");
    EXPECT_EQ(ui::part<QLineEdit>(*d, "nameField")->text(), "Workshop");
    EXPECT_EQ(ui::part<QLineEdit>(*d, "passField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui::part<QLineEdit>(*d, "passField")->text().size(), 8);
    EXPECT_EQ(ui::part<QComboBox>(*d, "language")->currentIndex(), 2);
    EXPECT_TRUE(ui::part<QCheckBox>(*d, "autostart")->isChecked());
    EXPECT_EQ(d->width(), 540);
    EXPECT_GE(calls.refreshes, 1);  // the first check starts with the window

    native.uiSettingsRun(args("a status of the second opening"));
    settle();
    EXPECT_EQ(ui::openWindow(native), d);
    EXPECT_TRUE(ui::part<QLabel>(*d, "status")->text().isEmpty());

    // A language index outside the items leaves the first item.
    d->close();
    settle();
    app::uiSettingsArgs bad = args();
    // With three languages the valid indexes are 0 to 2. For 7 the box must still show a choice,
    // index 0, and not the -1 that QComboBox reports when nothing is selected.
    bad.langIndex = 7;
    ui::SettingsDialog* e = open(bad);
    EXPECT_EQ(ui::part<QComboBox>(*e, "language")->currentIndex(), 0);
}

// Covers both halves of a language change: the callback carries the typed name out, then a run
// with replace set brings a new window in. The test plays the core between the two.
TEST_F(Window, LanguageChoiceRebuildsWithTheFieldsAsTyped) {
    ui::SettingsDialog* d = open(args());
    ui::part<QLineEdit>(*d, "nameField")->setText("Typed");
    ui::part<QComboBox>(*d, "language")->setCurrentIndex(1);
    // QComboBox emits activated only when the user picks an item, not on setCurrentIndex, so the
    // signal is sent by hand. The single entry in langs then shows that changing the index alone
    // was not reported.
    Q_EMIT ui::part<QComboBox>(*d, "language")->activated(1);
    ASSERT_EQ(calls.langs, std::vector<int>{1});
    EXPECT_EQ(calls.lastName, "Typed");

    // The core answers with a rebuild: the old window goes, the new one
    // shows what it was given, the password note recomputed.
    QPointer<ui::SettingsDialog> old(d);
    app::uiSettingsArgs a = args();
    a.name = "Typed";
    // The empty password differs from the baseline on purpose: the new window must work out the
    // red warning from it, since the first window held the placeholder.
    a.pass = "";
    a.langIndex = 1;
    // This flag separates a rebuild from a second opening; without it the run would leave the
    // existing window in place, as the first test shows.
    a.replace = true;
    native.uiSettingsRun(a);
    // old.data() is read again on each poll. Once the old dialog is deleted it gives null, and
    // from then on the condition holds only when a window is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(native) != old.data(); }));
    // QPointer clears itself when its object is destroyed, so this waits for the real deletion of
    // the old dialog, not just for it to be hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return old.isNull(); }));
    ui::SettingsDialog* n = ui::openWindow(native);
    EXPECT_EQ(ui::part<QLineEdit>(*n, "nameField")->text(), "Typed");
    EXPECT_EQ(ui::part<QComboBox>(*n, "language")->currentIndex(), 1);
    EXPECT_EQ(ui::part<QLabel>(*n, "passNote")->text(), "no password: anyone may connect");
    EXPECT_EQ(ui::part<QLabel>(*n, "passNote")->palette().color(QPalette::WindowText), kRed);
}

// Crosses the border between empty and one character in both directions: no text gives the red
// warning, one typed letter the other note, Backspace the warning again. The label is read right
// after each key with no wait, so the note has to change while the key is being handled.
TEST_F(Window, PasswordNoteFollowsEveryKeystroke) {
    app::uiSettingsArgs a = args();
    a.pass = "";
    ui::SettingsDialog* d = open(a);
    EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->text(), "no password: anyone may connect");
    EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->palette().color(QPalette::WindowText), kRed);
    QTest::keyClick(ui::part<QLineEdit>(*d, "passField"), Qt::Key_A);
    EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->text(), "asked on every connection");
    EXPECT_NE(ui::part<QLabel>(*d, "passNote")->palette().color(QPalette::WindowText), kRed);
    QTest::keyClick(ui::part<QLineEdit>(*d, "passField"), Qt::Key_Backspace);
    EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->text(), "no password: anyone may connect");
    EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->palette().color(QPalette::WindowText), kRed);
}

TEST_F(Window, ReturnSavesAndEscapeCancels) {
    // A refusal keeps the window and shows the whole text, wrapped.
    std::string longWhy;
    // Forty times six characters makes 240 characters, or 440 bytes in UTF-8. The status is
    // compared with the full string, so the error buffer the window hands to Save must have room
    // for all of it.
    for (int i = 0; i < 40; ++i)
        longWhy += "слово ";
    calls.refusal = longWhy;
    ui::SettingsDialog* d = open(args());
    // Taken before the refusal, so that the later growth can be put down to the status text.
    const int before = d->height();
    QTest::keyClick(ui::part<QLineEdit>(*d, "relayField"), Qt::Key_Return);
    EXPECT_EQ(calls.saves, 1);
    EXPECT_EQ(calls.lastRelay, "relay.example:8890");
    EXPECT_EQ(calls.lastPass, std::string(app::kPasswordPlaceholder));
    EXPECT_EQ(ui::part<QLabel>(*d, "status")->text().toStdString(), longWhy);
    EXPECT_TRUE(ui::part<QLabel>(*d, "status")->wordWrap());
    // The window is 540 wide, so a label of at most 500 means the long text was wrapped and made
    // the window taller instead of wider.
    EXPECT_LE(ui::part<QLabel>(*d, "status")->width(), 500);
    EXPECT_GT(d->height(), before);
    EXPECT_EQ(ui::openWindow(native), d);

    // With refusal empty the next Save succeeds. It is sent from another field of the same window,
    // which shows that the refusal left the window usable and that Return works from both fields.
    calls.refusal.clear();
    QTest::keyClick(ui::part<QLineEdit>(*d, "nameField"), Qt::Key_Return);
    EXPECT_EQ(calls.saves, 2);
    settle();
    EXPECT_EQ(ui::openWindow(native), nullptr);

    // The saved window is gone, so d must be given the new one before it is used again.
    d = open(args());
    QTest::keyClick(ui::part<QLineEdit>(*d, "nameField"), Qt::Key_Escape);
    settle();
    EXPECT_EQ(ui::openWindow(native), nullptr);
    EXPECT_EQ(calls.saves, 2);  // Cancel makes no callback
}

TEST_F(Window, PermissionRowsAndLateUpdates) {
    ui::SettingsDialog* d = open(args());
    // An assertion, because the loop below reaches into the rows by index and must not run with
    // fewer than three.
    ASSERT_EQ(ui::SettingsWindowForTests::permCount(*d), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ui::peer(*d).permWord(i)->text(), "checking…");
        EXPECT_TRUE(ui::permButton(*d, i)->isHidden());  // until the first answer
    }
    EXPECT_EQ(ui::part<QLabel>(*d, "summary")->text(), "checking all…");

    // The rows separate two rules. Red follows permMissing: row 1 turns red, rows 0 and 2 do not.
    // The button follows the last argument: "Open" shows it on row 2, while an empty text keeps it
    // hidden on row 1 although the permission is missing. Indexes 3 and -1 lie outside 0 to 2 and
    // must be ignored.
    native.uiSettingsPerm(0, app::permGranted, "granted", "");
    native.uiSettingsPerm(1, app::permMissing, "not granted", "");
    native.uiSettingsPerm(2, app::permUnknown, "nothing to ask for", "Open");
    native.uiSettingsPerm(3, app::permMissing, "no such row", "X");
    native.uiSettingsPerm(-1, app::permMissing, "no such row", "X");
    native.uiSettingsPermSummary("summary");
    native.uiSettingsAutostart(false, "off now");
    settle();
    EXPECT_EQ(ui::peer(*d).permWord(0)->text(), "granted");
    EXPECT_NE(ui::peer(*d).permWord(0)->palette().color(QPalette::WindowText), kRed);
    EXPECT_EQ(ui::peer(*d).permWord(1)->text(), "not granted");
    EXPECT_EQ(ui::peer(*d).permWord(1)->palette().color(QPalette::WindowText), kRed);
    EXPECT_NE(ui::peer(*d).permWord(2)->palette().color(QPalette::WindowText), kRed);
    EXPECT_TRUE(ui::permButton(*d, 0)->isHidden());
    EXPECT_TRUE(ui::permButton(*d, 1)->isHidden());
    EXPECT_FALSE(ui::permButton(*d, 2)->isHidden());
    EXPECT_EQ(ui::permButton(*d, 2)->text(), "Open");
    QTest::mouseClick(ui::permButton(*d, 2), Qt::LeftButton);
    // The request carries the row's index, here 2, and not the state or the button's text.
    EXPECT_EQ(calls.requests, std::vector<int>{2});
    EXPECT_EQ(ui::part<QLabel>(*d, "summary")->text(), "summary");
    EXPECT_FALSE(ui::part<QCheckBox>(*d, "autostart")->isChecked());
    EXPECT_EQ(ui::part<QLabel>(*d, "autoNote")->text(), "off now");
    EXPECT_EQ(ui::peer(*d).permWord(0)->parentWidget()->toolTip(), "fix screen");  // the row's hint
    EXPECT_TRUE(ui::peer(*d).permWord(2)->parentWidget()->toolTip().isEmpty());

    // The checkbox reports its new state and keeps it until the core answers.
    ui::part<QCheckBox>(*d, "autostart")->click();
    // Exactly one entry: the click was reported, but the earlier change to off, which came from
    // the core, was not sent back as if the user had made it.
    EXPECT_EQ(calls.autostarts, std::vector<bool>{true});
    EXPECT_TRUE(ui::part<QCheckBox>(*d, "autostart")->isChecked());

    d->close();
    settle();
    ASSERT_EQ(ui::openWindow(native), nullptr);
    // Answers may arrive after the window has closed. They must do nothing, and above all must not
    // open a window again.
    native.uiSettingsPerm(0, app::permMissing, "late", "");
    native.uiSettingsPermSummary("late");
    native.uiSettingsAutostart(true, "late");
    settle();
    EXPECT_EQ(ui::openWindow(native), nullptr);
}

TEST_F(Window, LongerTextsMakeATallerWindowOfTheSameWidth) {
    ui::SettingsDialog* d = open(args());
    const int shortHeight = d->height();
    d->close();
    settle();
    app::uiSettingsArgs a = args();
    std::string longNote;
    // Thirty times eighteen characters gives 540 characters, far more than one line of the window
    // can hold. The text is used twice, for the start at login note and for the language hint.
    for (int i = 0; i < 30; ++i)
        longNote += "a longer sentence ";
    a.autoNote = longNote;
    a.words["settings.lang.hint"] = longNote;
    ui::SettingsDialog* e = open(a);
    EXPECT_EQ(e->width(), 540);
    EXPECT_GT(e->height(), shortHeight);
}

// The real form: a permission check that does not return until released
// leaves the window's event loop running (a timer fires, typing still
// changes the note) and its answer arrives afterwards.
TEST(SettingsWindowForm, ABlockedCheckNeverStopsTheWindow) {
    uitest::qt();
    // Created before the settings path is asked for, so that the file lies in the temporary home;
    // locals go in reverse order, so the home outlives everything that uses it.
    testing_support::TempHome home;
    app::registerLangs();
    lang::Set("en");
    node::HostEnv env;
    env.Shared()->UseSettings(desk::SettingsPath());

    // The handshake with the blocked check: entered tells the test that the check is running,
    // release lets it return. mu guards both flags, and all four are declared before the form so
    // that they outlive its tasks.
    std::mutex mu;
    std::condition_variable cv;
    bool entered = false, release = false;
    ui::QtMainThread mainThread;
    ui::SettingsNativeQt native(mainThread);
    app::SettingsDeps deps;
    deps.Env = &env;
    // The wait gives up mu while it blocks, so the test can still lock it to read entered. The
    // predicate copes with spurious wakeups and with a release that came first. The answer names
    // "input" as missing, which is row 1 in the window.
    deps.Missing = [&] {
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
        return std::vector<desk::Permission>{{"input", "", ""}};
    };
    deps.AgentInstalled = [] { return false; };
    {
        app::SettingsForm form(deps, native);
        native.setCallbacks(form);
        ASSERT_TRUE(form.showSettings());
        ASSERT_TRUE(QTest::qWaitFor([&] { return ui::openWindow(native) != nullptr; }));
        // Without this wait the steps below could pass before the check had started, and would
        // prove nothing about a blocked one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            std::lock_guard lock(mu);
            return entered;
        }));
        bool fired = false;
        // The timer can fire only if this thread's event loop keeps turning, which is the point of
        // the test.
        QTimer::singleShot(20, [&] { fired = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }));
        ui::SettingsDialog* d = ui::openWindow(native);
        // Cleared first, so that the letter takes the field from empty to one character whatever
        // it held before.
        ui::part<QLineEdit>(*d, "passField")->clear();
        QTest::keyClick(ui::part<QLineEdit>(*d, "passField"), Qt::Key_Z);
        EXPECT_EQ(ui::part<QLabel>(*d, "passNote")->text().toStdString(),
                  lang::T("settings.pass.ok"));
        EXPECT_EQ(ui::peer(*d).permWord(1)->text(), "checking…");  // still waiting

        {
            // Set under the lock, so the change cannot slip in between the check's test of the
            // flag and its going to sleep, where the wakeup would be lost.
            std::lock_guard lock(mu);
            release = true;
        }
        cv.notify_all();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return ui::peer(*d).permWord(1)->text() == "not granted"; }));
        d->close();
        QCoreApplication::processEvents();
    }  // the form joins its tasks: every check has returned
}

}  // namespace
