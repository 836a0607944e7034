// The assistant's window on the offscreen platform: pages by step id, Back
// and Next, the status line's colours, the permission rows, the password
// fields, the done text, sizes, and entry points after the window closed.
#include "app/ui/wizardwindow.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "app/settings/settingsform.h"
#include "qtapp.h"
#include "windowpeers.h"

namespace {

// The exact colour expected of a status shown as an error and of the state word of a missing
// permission.
const QColor kRed(0xd7, 0x26, 0x1e);

// Stands in for the assistant's logic: it counts or records what the window reports, in order, so
// a test can compare whole lists and catch a report too many as well as one missing.
struct Calls final : app::WizardCallbacks {
    int next = 0, back = 0, reveal = 0, restart = 0, closed = 0;
    std::vector<int> perms;
    std::vector<bool> autostarts;
    std::vector<std::pair<std::string, std::string>> passwords;
    // The answer goWizardPassword gives; false until a test sets it, so a first attempt is
    // refused.
    bool passwordOk = false;

    void goWizardNext() override { ++next; }
    void goWizardBack() override { ++back; }
    void goWizardReveal() override { ++reveal; }
    bool goWizardPassword(const std::string& pass, const std::string& again) override {
        // Recorded before answering, so refused attempts are kept too.
        passwords.emplace_back(pass, again);
        return passwordOk;
    }
    void goWizardPerm(int index) override { perms.push_back(index); }
    void goWizardRestart() override { ++restart; }
    void goWizardAutostart(bool on) override { autostarts.push_back(on); }
    void goWizardClosed() override { ++closed; }
};

// Arguments for a window with the given steps. Titles and whys run parallel to stepIds, one of
// each per step, and carry the step's id, not its position.
app::uiWizardArgs args(std::vector<int> steps = {app::stepPlace, app::stepPassword, app::stepPerms,
                                                 app::stepAutostart, app::stepDone}) {
    app::uiWizardArgs a;
    a.stepIds = steps;
    for (int s : steps) {
        a.titles.push_back("Title " + std::to_string(s));
        a.whys.push_back("Why " + std::to_string(s));
    }
    a.permTitles = {"Screen", "Input", "Network"};
    a.netNote = "ports";
    a.autostartOn = true;
    a.autoNote = "on at login";
    // Each text holds its own index, so an expected "text 7" tells that a widget took entry 7 of
    // chrome. The tests below rely on entries 0 (window title), 4 (password placeholder), 7 (a
    // permission's first state word) and 9 (permission note).
    for (int i = 0; i < 19; ++i)
        a.chrome.push_back("text " + std::to_string(i));
    return a;
}

using WizardUi = uitest::NativeWindowTest<ui::WizardNativeQt, Calls, app::uiWizardArgs,
                                          &ui::WizardNativeQt::uiWizardRun>;

TEST_F(WizardUi, PagesByStepAndTheButtons) {
    ui::WizardWindow* w = open(args());
    EXPECT_EQ(w->windowTitle(), "text 0");
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->count(), 5);
    EXPECT_EQ(w->width(), 560);
    // The expected height is worked out from the pages themselves: the largest height any layout
    // needs at width 520, the stack's own width, plus 24. It thus holds whichever page is current,
    // and fonts may differ between machines.
    int tallest = 0;
    for (int i = 0; i < ui::part<QStackedWidget>(*w, "pages")->count(); ++i)
        tallest = std::max(
            tallest,
            ui::part<QStackedWidget>(*w, "pages")->widget(i)->layout()->totalHeightForWidth(520));
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->height(), tallest + 24);
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->width(), 520);

    // The flag decides whether Back is hidden: false shows it here, true hides it further down.
    native.uiWizardShow(app::stepPerms, false, "Next!");
    native.uiWizardStatus("an error", true);
    settle();
    // stepPerms is third in the default list of args, hence index 2: the position in stepIds
    // counts, not the id's value.
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->currentIndex(), 2);
    EXPECT_FALSE(ui::part<QPushButton>(*w, "backButton")->isHidden());
    EXPECT_EQ(ui::part<QPushButton>(*w, "nextButton")->text(), "Next!");
    EXPECT_EQ(ui::part<QLabel>(*w, "status")->text(), "an error");
    EXPECT_EQ(ui::part<QLabel>(*w, "status")->palette().color(QPalette::WindowText), kRed);

    // A step without a page changes nothing, not even the status line.
    native.uiWizardShow(9, true, "Other");
    settle();
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->currentIndex(), 2);
    EXPECT_EQ(ui::part<QPushButton>(*w, "nextButton")->text(), "Next!");
    EXPECT_EQ(ui::part<QLabel>(*w, "status")->text(), "an error");

    native.uiWizardShow(app::stepPlace, true, "Next");
    native.uiWizardStatus("fine", false);
    settle();
    EXPECT_TRUE(ui::part<QPushButton>(*w, "backButton")->isHidden());
    // Only red is ruled out; the ordinary text colour is not pinned down.
    EXPECT_NE(ui::part<QLabel>(*w, "status")->palette().color(QPalette::WindowText), kRed);

    QTest::mouseClick(ui::part<QPushButton>(*w, "nextButton"), Qt::LeftButton);
    QTest::keyClick(w, Qt::Key_Return);  // Return is Next's key
    EXPECT_EQ(calls.next, 2);
    // Back was hidden by the last show, so the same step is shown again with false before the
    // button is clicked.
    native.uiWizardShow(app::stepPlace, false, "Next");
    settle();
    QTest::mouseClick(ui::part<QPushButton>(*w, "backButton"), Qt::LeftButton);
    EXPECT_EQ(calls.back, 1);

    // Running again while open ignores the new arguments.
    app::uiWizardArgs other = args({app::stepDone});
    // The new arguments have a single step, so a rebuilt window would show 1 page instead of 5.
    native.uiWizardRun(other);
    settle();
    EXPECT_EQ(ui::openWindow(native), w);
    EXPECT_EQ(ui::part<QStackedWidget>(*w, "pages")->count(), 5);
}

TEST_F(WizardUi, PermissionRowsNoteAndAutostart) {
    ui::WizardWindow* w = open(args());
    for (int i = 0; i < 3; ++i) {
        // Before any state arrives, a row shows the placeholder word and no button.
        EXPECT_EQ(ui::peer(*w).permWord(i)->text(), "text 7");
        EXPECT_TRUE(ui::permButton(*w, i)->isHidden());
    }
    EXPECT_EQ(ui::part<QLabel>(*w, "permNote")->text(), "text 9");
    // The last argument is the button's text; an empty one leaves the button hidden, as rows 0 and
    // 1 check below.
    native.uiWizardPerm(0, app::permGranted, "granted", "");
    native.uiWizardPerm(1, app::permMissing, "not available", "");
    native.uiWizardPerm(2, app::permUnknown, "asked", "Open");
    // Three titles make rows 0 to 2, so 3 and -1 lie just past either end; both calls must leave
    // the rows as they are.
    native.uiWizardPerm(3, app::permMissing, "none", "X");
    native.uiWizardPerm(-1, app::permMissing, "none", "X");
    native.uiWizardPermNote("note now");
    native.uiWizardAutostart(false, "off now");
    settle();
    EXPECT_NE(ui::peer(*w).permWord(0)->palette().color(QPalette::WindowText), kRed);
    EXPECT_EQ(ui::peer(*w).permWord(1)->palette().color(QPalette::WindowText), kRed);
    EXPECT_EQ(ui::peer(*w).permWord(1)->text(), "not available");
    EXPECT_TRUE(ui::permButton(*w, 0)->isHidden());
    EXPECT_TRUE(ui::permButton(*w, 1)->isHidden());
    EXPECT_FALSE(ui::permButton(*w, 2)->isHidden());
    EXPECT_EQ(ui::permButton(*w, 2)->text(), "Open");
    QTest::mouseClick(ui::permButton(*w, 2), Qt::LeftButton);
    // One element of value 2: a single report, carrying the row's index.
    EXPECT_EQ(calls.perms, std::vector<int>{2});
    EXPECT_EQ(ui::part<QLabel>(*w, "permNote")->text(), "note now");
    EXPECT_FALSE(ui::part<QCheckBox>(*w, "autostart")->isChecked());
    EXPECT_EQ(ui::part<QLabel>(*w, "autoNote")->text(), "off now");
    ui::part<QCheckBox>(*w, "autostart")->click();
    // The box was off, so the click reports true. That it is the only entry also shows that
    // uiWizardAutostart(false, ...) above changed the box without being reported as the user's
    // choice; otherwise the list would be false, true.
    EXPECT_EQ(calls.autostarts, std::vector<bool>{true});
}

TEST_F(WizardUi, PasswordFieldsAndDoneText) {
    ui::WizardWindow* w = open(args());
    native.uiWizardShow(app::stepPassword, false, "Next");
    settle();
    EXPECT_EQ(ui::part<QLineEdit>(*w, "passField")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(ui::part<QLineEdit>(*w, "passField")->placeholderText(), "text 4");
    ui::part<QLineEdit>(*w, "passField")->setFocus();
    QTest::keyClicks(ui::part<QLineEdit>(*w, "passField"), "secret");
    // Differs from the first field only in the case of its last letter, so the recorded pair shows
    // the order of the two fields, and that the window hands over a mismatch instead of judging it
    // itself.
    QTest::keyClicks(ui::part<QLineEdit>(*w, "againField"), "secreT");
    QTest::keyClick(ui::part<QLineEdit>(*w, "passField"),
                    Qt::Key_Return);  // sets the password, not Next
    EXPECT_EQ(calls.next, 0);
    // Has to stop the test on failure, since the next line reads element 0.
    ASSERT_EQ(calls.passwords.size(), 1u);
    EXPECT_EQ(calls.passwords[0], std::make_pair(std::string("secret"), std::string("secreT")));
    EXPECT_EQ(ui::part<QLineEdit>(*w, "passField")->text(), "secret");  // refused: kept

    calls.passwordOk = true;
    // Return in the second field submits as well, this time with an accepting answer.
    QTest::keyClick(ui::part<QLineEdit>(*w, "againField"), Qt::Key_Return);
    EXPECT_TRUE(ui::part<QLineEdit>(*w, "passField")->text().isEmpty());  // stored: both emptied
    EXPECT_TRUE(ui::part<QLineEdit>(*w, "againField")->text().isEmpty());

    // The entries are joined by line breaks and an empty one stays as a blank line, giving
    // "one\n\nthree". An empty list then clears the text left from before.
    native.uiWizardDone({"one", "", "three"});
    settle();
    EXPECT_EQ(ui::part<QLabel>(*w, "doneText")->text(), "one\n\nthree");
    native.uiWizardDone({});
    settle();
    EXPECT_TRUE(ui::part<QLabel>(*w, "doneText")->text().isEmpty());
}

TEST_F(WizardUi, AfterClosingOnlyRunDoesAnything) {
    ui::WizardWindow* w = open(args());
    native.uiWizardClose();
    settle();
    EXPECT_EQ(ui::openWindow(native), nullptr);
    EXPECT_EQ(calls.closed, 1);
    // With no window open, none of these calls may crash, bring a window back or report another
    // closing.
    native.uiWizardShow(app::stepDone, true, "x");
    native.uiWizardPerm(0, app::permMissing, "x", "x");
    native.uiWizardPermNote("x");
    native.uiWizardAutostart(true, "x");
    native.uiWizardDone({"x"});
    native.uiWizardStatus("x", true);
    native.uiWizardFront();
    native.uiWizardClose();
    settle();
    EXPECT_EQ(ui::openWindow(native), nullptr);
    // Still 1, although uiWizardClose was called a second time.
    EXPECT_EQ(calls.closed, 1);
    (void)w;

    // The close button reports the closing too; a new run builds anew.
    ui::WizardWindow* again = open(args({app::stepDone}));
    // One step gives one page: unlike a run while the window is open, this one takes its new
    // arguments.
    EXPECT_EQ(ui::part<QStackedWidget>(*again, "pages")->count(), 1);
    // Closes the widget itself instead of going through uiWizardClose; the count of 2 is one
    // report for each way of closing.
    again->close();
    settle();
    EXPECT_EQ(calls.closed, 2);
    EXPECT_EQ(ui::openWindow(native), nullptr);
}

}  // namespace
