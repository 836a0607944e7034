// The Qt files window on the offscreen platform, driven through its native
// functions: pushed rows and selections, the tables' keys, the name prompt,
// the confirmation, drops, plain text, and reuse of the one window.
#include "app/ui/fileswindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include "app/ui/filesnative.h"
#include "qtapp.h"
#include "windowpeers.h"

namespace {

// Stands in for the core: the window's callbacks are stored here in the order they arrive, and the
// tests compare them with what they pushed, typed or pressed. Only goFilesCheck hands something
// back, so it alone can steer the window. The other callbacks just append or count.
struct Recorder final : app::FilesCallbacks {
    std::vector<std::pair<int, std::vector<int>>> selects;
    std::vector<std::pair<int, int>> activated;
    std::vector<std::string> actions;  // "delete0", "mkdir1", "rename0", ...
    std::vector<std::vector<std::string>> drops;
    // One reply to a name prompt or a confirmation. The ask number is the one given with the
    // request, which lets a test tell apart the replies when two requests overlap.
    struct Answer {
        int ask;
        bool yes;
        std::string text;
    };
    std::vector<Answer> answers;
    std::vector<std::string> checked;
    // The typed texts the check refuses, with the reason.
    std::map<std::string, std::string> refuse;
    int closed = 0;

    // An empty result lets the text pass, otherwise the reason is returned. The text is recorded
    // before the lookup, so refused texts show up in checked as well.
    std::optional<std::string> goFilesCheck(int, const std::string& text) override {
        checked.push_back(text);
        auto it = refuse.find(text);
        if (it == refuse.end()) return std::nullopt;
        return it->second;
    }
    void goFilesAnswer(int ask, bool yes, const std::string& text) override {
        answers.push_back({ask, yes, text});
    }
    void goFilesSelect(int side, const std::vector<int>& rows) override {
        selects.emplace_back(side, rows);
    }
    void goFilesActivate(int side, int row) override { activated.emplace_back(side, row); }
    void goFilesSend() override { actions.push_back("send"); }
    void goFilesRecv() override { actions.push_back("recv"); }
    void goFilesRefresh() override { actions.push_back("refresh"); }
    void goFilesNewFolder(int side) override { actions.push_back("mkdir" + std::to_string(side)); }
    void goFilesRename(int side) override { actions.push_back("rename" + std::to_string(side)); }
    void goFilesDelete(int side) override { actions.push_back("delete" + std::to_string(side)); }
    void goFilesDrop(const std::vector<std::string>& paths) override { drops.push_back(paths); }
    void goFilesClosed() override { ++closed; }
};

// The fields are filled by position, so their order must match FilesOpenArgs.
// OneWindowReusedAndClosingReports compares the note and the Send caption letter for letter,
// including the two spaces before the arrow.
app::FilesOpenArgs args(const std::string& title) {
    return {title,           "Reading folders…", "Refresh", "Send  →", "←  Download",
            "Quit Zelmoran", "New folder",       "Rename",  "Delete"};
}

// Gives each test its own window and recorder. native_ is built from mainThread_ and rec_, so it
// is declared after them and must go before them; TearDown resets it explicitly. Tests push
// through native_, call settle(), then read rec_ or the widgets.
class FilesQt : public ::testing::Test {
  protected:
    // The window is looked up only after the events have run. A failed assertion here keeps the
    // test body from running, so the tests may use win() without checking it.
    void SetUp() override {
        native_ = std::make_unique<ui::FilesNativeQt>(mainThread_, rec_, "");
        native_->uiFilesOpen(args("Files — pc"));
        settle();
        ASSERT_NE(win(), nullptr);
    }
    // Destroys the native side first and then runs the event loop, so events still waiting are
    // handled while the recorder and the application exist.
    void TearDown() override {
        native_.reset();
        settle();
    }
    // The second pass gives a turn to work that was posted while the first one ran.
    static void settle() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    ui::FilesWindow* win() { return native_->windowForTests(); }
    // Ten files on one side.
    void pushTen(int side, std::vector<int> sel = {}, bool scroll = false) {
        std::vector<std::string> names, sizes;
        std::vector<int> kinds;
        // Row 0 is an up row with an empty size, and rows 1 to 9 are files: row 4 reads "f4" and
        // "4 B". The number in a name is therefore the row index that the callbacks report.
        for (int i = 0; i < 10; ++i) {
            names.push_back("f" + std::to_string(i));
            kinds.push_back(i == 0 ? app::kRowUp : app::kRowFile);
            sizes.push_back(i == 0 ? "" : std::to_string(i) + " B");
        }
        native_->uiFilesSide(side, "side", names, kinds, sizes, sel, scroll);
        settle();
    }
    // Qt gives the keyboard focus only to a widget of the active window, hence the activation
    // first. settle() lets the change arrive before a caller reads hasFocus().
    void focusTable(int side) {
        win()->activateWindow();
        ui::peer(*win()).table(side)->setFocus();
        settle();
    }
    // Builds the event by hand because the native modifier bits must be set too; Qt's own modifier
    // flags have none for Caps Lock. sendEvent delivers straight to the widget, even when it lacks
    // the focus, which the case without focus depends on.
    void key(QWidget* w, int k, Qt::KeyboardModifiers mods, quint32 native = 0) {
        QKeyEvent e(QEvent::KeyPress, k, mods, 0, 0, native);
        QApplication::sendEvent(w, &e);
    }

    QApplication& app_ = uitest::qt();  // first: the main thread's seam needs it
    ui::QtMainThread mainThread_;
    Recorder rec_;
    std::unique_ptr<ui::FilesNativeQt> native_;
};

TEST_F(FilesQt, PushSelectsScrollsAndReportsBack) {
    pushTen(1);
    // Even a push that selects nothing is reported, as an empty list for its side.
    ASSERT_FALSE(rec_.selects.empty());
    EXPECT_EQ(rec_.selects.back(), (std::pair<int, std::vector<int>>{1, {}}));

    // Many rows, so that row 1 starts out of view after scrolling away.
    std::vector<std::string> names(400, "x");
    names[1] = "one";
    names[3] = "three";
    std::vector<int> kinds(400, app::kRowFile);
    std::vector<std::string> sizes(400, "1 B");
    ui::peer(*win()).table(1)->scrollToBottom();
    // Forgets the reports of the first push, so the count below covers the second one alone.
    rec_.selects.clear();
    // The wanted selection is out of order and holds two rows outside 0 to 399. The report must be
    // {1, 3}: sorted, with 999 and -4 dropped.
    native_->uiFilesSide(1, "pc   ·   C:\\", names, kinds, sizes, {3, 1, 999, -4}, true);
    settle();
    ASSERT_EQ(rec_.selects.size(), 1u);  // one report per push
    EXPECT_EQ(rec_.selects[0], (std::pair<int, std::vector<int>>{1, {1, 3}}));
    ui::FileTable* t = ui::peer(*win()).table(1);
    EXPECT_EQ(t->rowCount(), 400);
    EXPECT_TRUE(t->item(1, 0)->isSelected());
    EXPECT_TRUE(t->item(3, 0)->isSelected());
    EXPECT_FALSE(t->item(2, 0)->isSelected());
    EXPECT_EQ(t->rowAt(t->visualItemRect(t->item(1, 0)).center().y()), 1);  // in view
    EXPECT_EQ(ui::peer(*win()).sideTitle(1), "pc   ·   C:\\");
    EXPECT_EQ(t->rowHeight(0), 22);

    // The user's own selection changes are reported too.
    t->selectRow(5);
    settle();
    EXPECT_EQ(rec_.selects.back(), (std::pair<int, std::vector<int>>{1, {5}}));
}

TEST_F(FilesQt, TableKeysNeedFocusAndExactModifiers) {
    pushTen(0);
    pushTen(1);
    win()->show();
    // side picks the table that receives the key, and want is the recorded action with that side's
    // number at its end.
    struct Case {
        const char* what;
        int side;
        bool focus;
        int key;
        Qt::KeyboardModifiers mods;
        quint32 native;
        const char* want;  // nullptr: nothing
    };
    // Modifiers have to match exactly: one extra Alt, or the native bit 2 used for Caps Lock,
    // turns a working key into nothing. The keypad's Enter is the exception, since Qt marks it
    // with KeypadModifier and it must still rename.
    const Case cases[] = {
        {"Ctrl+Backspace deletes", 0, true, Qt::Key_Backspace, Qt::ControlModifier, 0, "delete0"},
        {"not without the focus", 0, false, Qt::Key_Backspace, Qt::ControlModifier, 0, nullptr},
        {"not with Caps Lock", 0, true, Qt::Key_Backspace, Qt::ControlModifier, 2, nullptr},
        {"not with Alt too", 0, true, Qt::Key_Backspace, Qt::ControlModifier | Qt::AltModifier, 0,
         nullptr},
        {"Delete deletes", 1, true, Qt::Key_Delete, Qt::NoModifier, 0, "delete1"},
        {"Ctrl+Shift+N makes a folder", 1, true, Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier,
         0, "mkdir1"},
        {"Ctrl+N does not", 1, true, Qt::Key_N, Qt::ControlModifier, 0, nullptr},
        {"Return renames", 0, true, Qt::Key_Return, Qt::NoModifier, 0, "rename0"},
        {"keypad Enter renames", 1, true, Qt::Key_Enter, Qt::KeypadModifier, 0, "rename1"},
        {"Shift+Return goes to the table", 0, true, Qt::Key_Return, Qt::ShiftModifier, 0, nullptr},
        {"Return with Caps Lock goes to the table", 0, true, Qt::Key_Return, Qt::NoModifier, 2,
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.focus) {
            focusTable(c.side);
            ASSERT_TRUE(ui::peer(*win()).table(c.side)->hasFocus());
        } else {
            // The previous case may have left the focus in this table, so it is moved to a button
            // first.
            win()->findChild<QPushButton*>("refresh")->setFocus();
            settle();
            ASSERT_FALSE(ui::peer(*win()).table(c.side)->hasFocus());
        }
        // Cleared after the focus has moved and just before the key, so only the key can account
        // for what is recorded.
        rec_.actions.clear();
        key(ui::peer(*win()).table(c.side), c.key, c.mods, c.native);
        settle();
        if (c.want == nullptr) {
            // front() on an empty list would be invalid, but the streamed part is evaluated only
            // when the expectation fails, and then the list has an entry.
            EXPECT_TRUE(rec_.actions.empty()) << rec_.actions.front();
        } else {
            // Comparing with a list of one also catches a key that triggers its action twice.
            EXPECT_EQ(rec_.actions, std::vector<std::string>{c.want});
        }
    }
}

TEST_F(FilesQt, ButtonsAndDoubleClicks) {
    pushTen(1);
    // These are both the object names of the buttons and the actions the recorder writes, so one
    // array serves for the lookup and as the expected order.
    const char* names[] = {"mkdir0",  "rename0", "delete0", "mkdir1", "rename1",
                           "delete1", "refresh", "send",    "recv"};
    for (const char* n : names) {
        auto* b = win()->findChild<QPushButton*>(n);
        ASSERT_NE(b, nullptr) << n;
        b->click();
    }
    const std::vector<std::string> want(std::begin(names), std::end(names));
    EXPECT_EQ(rec_.actions, want);
    // Emits the table's signal directly instead of simulating the mouse. The row is passed on as
    // it is, with the up row counted, so row 4 of side 1 gives {1, 4}.
    Q_EMIT ui::peer(*win()).table(1)->cellDoubleClicked(4, 0);
    EXPECT_EQ(rec_.activated, (std::vector<std::pair<int, int>>{{1, 4}}));
}

TEST_F(FilesQt, PromptChecksEveryEditAndNeedsNoReason) {
    rec_.refuse["a:b"] = "The name cannot contain :";
    native_->uiFilesAsk(7, "Folder name:", "in Documents", "Create", "Cancel", "report.final.txt",
                        12);
    settle();
    auto* d = ui::peer(*win()).sheet();
    ASSERT_NE(d, nullptr);
    auto* field = d->findChild<QLineEdit*>("field");
    auto* ok = d->findChild<QPushButton*>("ok");
    // The length 12 given above covers "report.final", so only the last extension stays outside
    // the selection.
    EXPECT_EQ(field->selectedText(), "report.final");  // the stem preselected
    // The suggested name is checked once at opening, before the user types.
    EXPECT_EQ(rec_.checked, std::vector<std::string>{"report.final.txt"});
    EXPECT_TRUE(ok->isEnabled());

    // A second prompt while this one is open is answered cancelled.
    native_->uiFilesConfirm(8, "Delete?", "", "Delete", "Cancel");
    settle();
    // Only request 8 has been answered; the open prompt 7 must stay untouched by the refusal.
    ASSERT_EQ(rec_.answers.size(), 1u);
    EXPECT_EQ(rec_.answers[0].ask, 8);
    EXPECT_FALSE(rec_.answers[0].yes);

    field->setText("a:b");
    // Setting the text runs the check at once, so no settle() is needed before reading the result.
    EXPECT_EQ(rec_.checked.back(), "a:b");
    EXPECT_FALSE(ok->isEnabled());
    d->accept();  // even the first button does not confirm while a reason shows
    settle();
    ASSERT_EQ(rec_.answers.size(), 2u);
    EXPECT_EQ(rec_.answers[1].ask, 7);
    EXPECT_FALSE(rec_.answers[1].yes);
    EXPECT_EQ(ui::peer(*win()).sheet(), nullptr);

    // A length of -1 selects the whole name. The prompt can open only because the sheet before it
    // is gone.
    native_->uiFilesAsk(9, "New name:", "", "Rename", "Cancel", "photo", -1);
    settle();
    // The earlier dialog has closed, so d and field are fetched again. ok still points into the
    // old dialog and must not be used from here on; the button is looked up anew below.
    d = ui::peer(*win()).sheet();
    ASSERT_NE(d, nullptr);
    field = d->findChild<QLineEdit*>("field");
    EXPECT_EQ(field->selectedText(), "photo");
    field->setText("photo 2");
    d->findChild<QPushButton*>("ok")->click();
    settle();
    ASSERT_EQ(rec_.answers.size(), 3u);
    EXPECT_EQ(rec_.answers[2].ask, 9);
    EXPECT_TRUE(rec_.answers[2].yes);
    EXPECT_EQ(rec_.answers[2].text, "photo 2");
}

TEST_F(FilesQt, ReturnInTheConfirmationCancels) {
    // The first round presses Return on request 1 and expects no; the second clicks the deleting
    // button on request 2 and expects yes. Without the second round, a box that always cancels
    // would pass.
    for (bool click : {false, true}) {
        native_->uiFilesConfirm(click ? 2 : 1, "Delete the file “a”?", "It is deleted for good.",
                                "Delete", "Cancel");
        settle();
        auto* box = qobject_cast<QMessageBox*>(ui::peer(*win()).sheet());
        ASSERT_NE(box, nullptr);
        if (click) {
            box->findChild<QPushButton*>("ok")->click();
        } else {
            // Return goes to the box itself and not to a button, so the box's default decides.
            QTest::keyClick(box, Qt::Key_Return);
        }
        settle();
        ASSERT_FALSE(rec_.answers.empty());
        EXPECT_EQ(rec_.answers.back().ask, click ? 2 : 1);
        EXPECT_EQ(rec_.answers.back().yes, click);
    }
}

TEST_F(FilesQt, DropsTakeLocalFilesOnly) {
    // Two local files surround a web address. The drop is accepted as a whole, yet only the two
    // paths are reported, in their order and with the space in "b c.pdf" kept.
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile("/home/u/a.txt"), QUrl("https://example.com/x"),
                   QUrl::fromLocalFile("/home/u/b c.pdf")});
    // A drop reaches the window that accepted the drag's entering.
    QDragEnterEvent filesEnter(QPoint(100, 100), Qt::CopyAction, &files, Qt::LeftButton,
                               Qt::NoModifier);
    QApplication::sendEvent(win(), &filesEnter);
    EXPECT_TRUE(filesEnter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(rec_.drops.size(), 1u);
    EXPECT_EQ(rec_.drops[0], (std::vector<std::string>{"/home/u/a.txt", "/home/u/b c.pdf"}));

    // Plain text is refused both on entering and on dropping, even when it looks like a path. The
    // count stays at 1 from the first drop.
    QMimeData text;
    text.setText("/home/u/a.txt");
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent textDrop(QPointF(100, 100), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(win(), &textDrop);
    EXPECT_FALSE(textDrop.isAccepted());
    EXPECT_EQ(rec_.drops.size(), 1u);
}

TEST_F(FilesQt, TextFromTheOtherComputerIsPlain) {
    // Markup is placed in the title, a row, the note and the confirmation. Reading it back
    // unchanged shows that nothing was stripped or escaped.
    native_->uiFilesSide(1, "<b>pc</b>   ·   C:\\", {"<b>x</b>"}, {app::kRowFile}, {"1 B"}, {},
                         false);
    native_->uiFilesNote("<i>copied</i>");
    native_->uiFilesConfirm(3, "Delete <b>x</b>?", "<i>for good</i>", "Delete", "Cancel");
    settle();
    EXPECT_EQ(ui::peer(*win()).table(1)->item(0, 0)->text(), "<b>x</b>");
    EXPECT_EQ(ui::peer(*win()).sideTitle(1), "<b>pc</b>   ·   C:\\");
    EXPECT_EQ(ui::peer(*win()).note(), "<i>copied</i>");
    auto* box = qobject_cast<QMessageBox*>(ui::peer(*win()).sheet());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // Weaker than the check on the name prompt below: a message box brings labels of its own, so
    // here they only must not be rich text.
    for (QLabel* l : box->findChildren<QLabel*>())
        EXPECT_NE(l->textFormat(), Qt::RichText) << l->text().toStdString();
    // Closes the confirmation first, as a prompt requested while another is open would be
    // cancelled at once.
    box->reject();
    settle();

    native_->uiFilesAsk(4, "Rename <b>x</b>", "<i>hint</i>", "OK", "Cancel", "<b>x</b>", -1);
    settle();
    ASSERT_NE(ui::peer(*win()).sheet(), nullptr);
    for (QLabel* l : ui::peer(*win()).sheet()->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    ui::peer(*win()).sheet()->reject();
    settle();
}

TEST_F(FilesQt, OneWindowReusedAndClosingReports) {
    pushTen(0);
    // Kept to compare addresses later; the window must survive close() for this to hold.
    ui::FilesWindow* first = win();
    EXPECT_EQ(first->size(), QSize(900, 560));
    EXPECT_EQ(first->minimumSize(), QSize(640, 420));
    first->close();
    // The close is reported during close() itself, before events are run.
    EXPECT_EQ(rec_.closed, 1);
    native_->uiFilesOpen(args("Files — other"));
    settle();
    EXPECT_EQ(win(), first);
    EXPECT_TRUE(win()->isVisible());
    EXPECT_EQ(win()->windowTitle(), "Files — other");
    // Opening again starts afresh: the note is back to the opening text and the ten rows pushed
    // earlier are gone.
    EXPECT_EQ(ui::peer(*win()).note(), "Reading folders…");
    EXPECT_EQ(ui::peer(*win()).table(0)->rowCount(), 0);
    EXPECT_EQ(win()->findChild<QPushButton*>("send")->text(), "Send  →");
}

}  // namespace
