// The Qt main window on the offscreen platform: what it shows, which
// callbacks each action makes, and the hide and quit rules.
#include "app/ui/mainwindow.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/ui/nativemain.h"
#include "app/ui/rowlist.h"
#include "qtapp.h"
#include "support/tempdir.h"
#include "windowpeers.h"

namespace {

using namespace std::chrono_literals;

using uitest::qt;

// Records every callback; the row menu gets the items set here.
struct Calls final : app::MainCallbacks {
    // Callbacks append here in the order they arrive, so comparing the whole vector checks the
    // order and also that nothing else was called.
    std::vector<std::string> log;
    // Stays empty unless a test fills it. goMainMenu hands it to the window at each request, so a
    // test can change the menu between two right clicks.
    std::vector<app::menuItem> menu;
    // Not owned. It must point at the live window before a row menu is asked for, because
    // goMainMenu dereferences it unchecked.
    ui::MainWindow* win = nullptr;
    // -2 means no menu was asked for yet, -1 that one was asked for with nothing selected, and any
    // other value is the selected row.
    int selectedAtMenu = -2;

    void goMainOpened() override { log.push_back("opened"); }
    // The suffix is added only for file transfer: row 1 gives "activate 1" for control and
    // "activate 1 files" for files.
    void goMainActivate(int row, bool files) override {
        log.push_back("activate " + std::to_string(row) + (files ? " files" : ""));
    }
    // The brackets make stray blanks visible, so "number [42]" also proves that the text arrived
    // trimmed.
    void goMainNumber(const std::string& text, bool files) override {
        log.push_back("number [" + text + "]" + (files ? " files" : ""));
    }
    // Reads the selection before filling the menu, while the window is still inside its request.
    // That is how a test sees whether the row was selected before the callback and not merely by
    // the time the menu is up.
    void goMainMenu(int row) override {
        log.push_back("menu " + std::to_string(row));
        const auto sel = ui::part<QTableView>(*win, "table")->selectionModel()->selectedRows();
        selectedAtMenu = sel.isEmpty() ? -1 : sel.first().row();
        win->fillRowMenu(menu);
    }
    void goMainMenuAction(int row, int action) override {
        log.push_back("action " + std::to_string(row) + " " + std::to_string(action));
    }
    void goMainCopy() override { log.push_back("copy"); }
    void goMainSettings() override { log.push_back("settings"); }
    void goMainWizard() override { log.push_back("wizard"); }
};

// The first field is the computer's id, which the selection follows; then come title, detail,
// state text and a reach number. Every id, title, state and number differs, so a mixed-up row
// shows.
std::vector<app::uiRow> threeRows() {
    return {{"a", "Alpha", "111 222 333", "nearby", 1},
            {"b", "Bravo", "b", "online", 2},
            {"c", "Charlie", "c", "offline", 3}};
}

// Builds a window wired to a recording Calls, so that a test acts on the widgets and then compares
// the log. Each test owns its windows as locals, which therefore go before the fixture's main
// thread and callbacks that they were built with.
class MainWindowTest : public ::testing::Test {
  protected:
    std::unique_ptr<ui::MainWindow> make(ui::MainWindowOptions o = {}) {
        // Only an unset answer is filled in; an explicit false stays false. With the answer told,
        // the result does not depend on whether the platform running the test has a tray.
        if (!o.Tray) o.Tray = true;
        auto w = std::make_unique<ui::MainWindow>(mainThread, calls, o);
        // Points at the newest window only. A test that makes several in a loop gets the right one
        // for the current pass.
        calls.win = w.get();
        return w;
    }

    // The centre is in the viewport's coordinates, so mouse events made from it must go to the
    // table's viewport, not to the table or the window.
    QPoint rowPoint(ui::MainWindow& w, int row) {
        return ui::part<QTableView>(w, "table")
            ->visualRect(ui::part<ui::RowModel>(w, "rowModel")->index(row, 0))
            .center();
    }

    QApplication& qtApp = qt();  // first: the main thread's seam needs it
    // Members are built in this order and destroyed in reverse, so the main thread exists after
    // the application and goes before it.
    ui::QtMainThread mainThread;
    Calls calls;
};

TEST_F(MainWindowTest, ShapeOfTheWindow) {
    auto w = make();
    EXPECT_EQ(w->size(), QSize(720, 520));
    EXPECT_EQ(w->minimumSize(), QSize(520, 360));
    EXPECT_EQ(w->windowTitle(), "Zelmoran");
    // The row height and the resize mode below are asked of row 0, which an empty table does not
    // have.
    w->setRows(threeRows());
    EXPECT_EQ(ui::part<QTableView>(*w, "table")->rowHeight(0), ui::kRowHeight);
    EXPECT_EQ(ui::part<QTableView>(*w, "table")->verticalHeader()->sectionResizeMode(0),
              QHeaderView::Fixed);
    EXPECT_TRUE(ui::part<QTableView>(*w, "table")->horizontalHeader()->isHidden());
    EXPECT_TRUE(ui::part<QTableView>(*w, "table")->verticalHeader()->isHidden());
    EXPECT_TRUE(ui::part<QTableView>(*w, "table")->horizontalHeader()->stretchLastSection());
    EXPECT_EQ(ui::part<ui::RowModel>(*w, "rowModel")->columnCount(), 1);
    EXPECT_EQ(ui::part<QTableView>(*w, "table")->selectionMode(),
              QAbstractItemView::SingleSelection);
    EXPECT_FALSE(w->isVisible());  // shown only by showWindow
}

// The menu bar's overflow button shows the platform style's own icon, read
// when it is first asked for.
TEST_F(MainWindowTest, TheMenuBarsOverflowIconIsThePlatformStyles) {
    auto w = make();
    // Qt gives its menu bar's extension button this object name; there is no public accessor for
    // it.
    const auto* ext = w->menuBar()->findChild<QToolButton*>("qt_menubar_ext_button");
    ASSERT_NE(ext, nullptr);
    // The cast gives null unless the application's style is a proxy. Its baseStyle is the style
    // underneath, so the loop compares what the proxy hands out with what the platform style hands
    // out itself.
    const auto* proxy = qobject_cast<QProxyStyle*>(QApplication::style());
    ASSERT_NE(proxy, nullptr);
    for (const auto which :
         {QStyle::SP_ToolBarHorizontalExtensionButton, QStyle::SP_ToolBarVerticalExtensionButton}) {
        const QIcon own = proxy->baseStyle()->standardIcon(which);
        const QIcon given = QApplication::style()->standardIcon(which);
        // Checked first, because two null icons would compare equal below and prove nothing.
        ASSERT_FALSE(own.isNull());
        EXPECT_FALSE(given.isNull());
        EXPECT_EQ(given.availableSizes(), own.availableSizes());
        for (const int px : {16, 24, 32})
            EXPECT_EQ(given.pixmap(px, px).toImage(), own.pixmap(px, px).toImage()) << px;
    }
    // The button itself is checked too: the style could answer correctly while the button still
    // held another icon.
    const QImage shown = ext->icon().pixmap(16, 16).toImage();
    EXPECT_FALSE(shown.isNull());
    EXPECT_EQ(shown, proxy->baseStyle()
                         ->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton)
                         .pixmap(16, 16)
                         .toImage());
}

TEST_F(MainWindowTest, CaptionsAreKeysUntilWordsArrive) {
    auto w = make();
    EXPECT_EQ(ui::part<QPushButton>(*w, "controlButton")->text(), "main.control");
    EXPECT_EQ(ui::part<QLineEdit>(*w, "numberField")->placeholderText(), "main.number.hint");
    EXPECT_EQ(ui::peer(*w).trayMenu()->actions().last()->text(), "menu.quit");

    // Only some keys get words. A key that is absent, such as app.copy, and one with an empty
    // word, such as main.files, both show the key itself.
    w->setWords({{"main.control", "Control"},
                 {"main.files", ""},  // empty: the key shows
                 {"menu.quit", "Quit Zelmoran"},
                 {"menu.openapp", "Open Zelmoran"}});
    w->retitle();
    EXPECT_EQ(ui::part<QPushButton>(*w, "controlButton")->text(), "Control");
    EXPECT_EQ(ui::part<QPushButton>(*w, "filesButton")->text(), "main.files");
    EXPECT_EQ(ui::part<QPushButton>(*w, "copyButton")->text(), "app.copy");

    // Menus: the program's menu, then Edit; the tray's with Open first.
    const auto bar = w->menuBar()->actions();
    // Fatal on failure, since bar[0] and bar[1] are indexed below.
    ASSERT_EQ(bar.size(), 2);
    std::vector<std::pair<QString, QString>> app;
    for (QAction* a : bar[0]->menu()->actions()) {
        // Invisible actions are left out, so the list is what a user would see. Shortcuts are
        // compared as text, and an action without one gives an empty string.
        if (a->isVisible())
            app.emplace_back(a->isSeparator() ? "-" : a->text(), a->shortcut().toString());
    }
    const std::vector<std::pair<QString, QString>> wantApp = {
        {"menu.wizard", ""}, {"menu.settings", "Ctrl+,"}, {"-", ""}, {"menu.hide", "Ctrl+H"},
        {"-", ""},           {"Quit Zelmoran", "Ctrl+Q"}};
    EXPECT_EQ(app, wantApp);
    EXPECT_EQ(bar[1]->text(), "menu.edit");
    // Separators count here too, as actions() returns them with the rest.
    EXPECT_EQ(bar[1]->menu()->actions().size(), 6);
    std::vector<QString> tray;
    for (QAction* a : ui::peer(*w).trayMenu()->actions())
        tray.push_back(a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(tray, (std::vector<QString>{"Open Zelmoran", "menu.wizard", "menu.settings", "-",
                                          "Quit Zelmoran"}));
}

TEST_F(MainWindowTest, OtherComputersTextsArePlain) {
    auto w = make();
    w->resize(720, 520);
    // Row 0 has markup around the same letter that row 1 has bare. Read as rich text, both titles
    // would come out as a single x.
    w->setRows({{"x", "<b>x</b>", "<i>d</i>", "nearby", 1}, {"y", "x", "d", "nearby", 1}});
    for (QLabel* l : {ui::part<QLabel>(*w, "statusLine"), ui::part<QLabel>(*w, "warningLine"),
                      ui::part<QLabel>(*w, "mineLine")}) {
        l->setText("<b>x</b>");
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    // The title is drawn as typed: its ink reaches much further right than
    // that of the bare letter.
    auto inkRight = [&](int row) {
        QImage img(700, ui::kRowHeight, QImage::Format_ARGB32);
        img.fill(Qt::white);
        QPainter p(&img);
        QStyleOptionViewItem opt;
        opt.rect = img.rect();
        opt.palette = ui::part<QTableView>(*w, "table")->palette();
        opt.font = ui::part<QTableView>(*w, "table")->font();
        opt.state = QStyle::State_Enabled;
        ui::RowDelegate d;
        d.paint(&p, opt, ui::part<ui::RowModel>(*w, "rowModel")->index(row, 0));
        // The painter has to finish before the pixels are read.
        p.end();
        int right = 0;
        for (int y = 8; y < 26; ++y)
            for (int x = 0; x < 400; ++x)
                if (qGray(img.pixel(x, y)) < 128) right = std::max(right, x);
        return right;
    };
    const int literal = inkRight(0), bare = inkRight(1);
    // The text starts at x 12, so anything beyond that proves the bare title left ink. Without
    // this check a blank row could satisfy the ratio below.
    EXPECT_GT(bare, 12);
    // Both widths are measured from the left margin of 12. If the bare x ends at 20, it is 8 wide,
    // and the literal title must reach past 12 + 5 * 8 = 52.
    EXPECT_GT(literal - 12, 5 * (bare - 12)) << literal << " vs " << bare;
}

TEST_F(MainWindowTest, RowTextsLookAsQtDrawsThem) {
    // The delegate keeps its texts laid out between paints; every paint,
    // the first and the later ones, must look exactly as Qt's own drawText
    // of the same texts in the same places.
    auto w = make();
    const QString longer = QString("A computer name far too long for its row ").repeated(4);
    // The rows cover the awkward texts: a title and state competing for width with a non-ASCII
    // detail, a tab and a line break with a Cyrillic state, and right-to-left letters mixed with
    // Latin above an empty detail.
    w->setRows({{"a", longer.toStdString(), "123 456 789 \u00b7 yesterday", "nearby", 1},
                {"b", "tab\there", "two\nlines", "\u0432 \u0441\u0435\u0442\u0438", 1},
                {"c", "\u0645\u0631\u062d\u0628\u0627 x", "", "online", 1}});
    QStyleOptionViewItem opt;
    opt.palette = ui::part<QTableView>(*w, "table")->palette();
    opt.font = ui::part<QTableView>(*w, "table")->font();
    opt.state = QStyle::State_Enabled;
    auto image = [] {
        QImage img(420, ui::kRowHeight, QImage::Format_ARGB32);
        img.fill(Qt::white);
        return img;
    };
    // One delegate paints all three rows, so layouts kept from an earlier row are still around
    // when the next is drawn and must not be used for it.
    ui::RowDelegate d;
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex i = ui::part<ui::RowModel>(*w, "rowModel")->index(row, 0);
        QImage want = image();
        {
            // The block ends this painter before the image is compared.
            QPainter p(&want);
            const QRect r = want.rect();
            QFont name = opt.font, small = opt.font;
            name.setPixelSize(14);
            name.setBold(true);
            small.setPixelSize(11);
            const QFontMetrics nameFm(name), smallFm(small);
            const QString state = i.data(ui::RowModel::StateRole).toString();
            const int stateW = smallFm.horizontalAdvance(state);
            // QRect::right() is left + width - 1, so 419 for this 420 wide image. A state 40 wide
            // starts at 419 - 12 - 40 = 367, and the texts on the left get 367 - 12 - 12 = 343
            // before they are elided.
            const int stateX = r.right() - 12 - stateW;
            const int textW = stateX - 12 - (r.left() + 12);
            p.setFont(small);
            // The 1 is the reach number that all three rows carry; a row with another number would
            // need its own colour here.
            p.setPen(ui::reachColour(1, opt.palette));
            p.drawText(QRect(stateX, 0, stateW + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft,
                       state);
            p.setFont(name);
            p.setPen(opt.palette.color(QPalette::Text));
            p.drawText(QRect(12, 9, textW, nameFm.height()), Qt::AlignLeft | Qt::AlignTop,
                       nameFm.elidedText(i.data().toString(), Qt::ElideRight, textW));
            p.setFont(small);
            p.setPen(opt.palette.color(QPalette::Disabled, QPalette::Text));
            // The detail sits 3 pixels under the name's line. With a name height of 17 it starts
            // at 9 + 17 + 3 = 29.
            p.drawText(QRect(12, 9 + nameFm.height() + 3, textW, smallFm.height()),
                       Qt::AlignLeft | Qt::AlignTop,
                       smallFm.elidedText(i.data(ui::RowModel::DetailRole).toString(),
                                          Qt::ElideRight, textW));
        }
        // The first pass has to lay the texts out and the second can use what was kept; both are
        // held to the same image.
        for (int paint = 0; paint < 2; ++paint) {
            QImage got = image();
            QPainter p(&got);
            opt.rect = got.rect();
            d.paint(&p, opt, i);
            p.end();
            EXPECT_TRUE(got == want) << "paint " << paint;
        }
    }
}

TEST_F(MainWindowTest, ReturnControlAndFilesFollowTheFieldAndSelection) {
    auto w = make();
    w->setRows(threeRows());
    // Text in the field, once trimmed, wins over the selection: the first case has row 2 selected
    // and still reports the number. A field of blanks counts as empty, so the selected row is
    // opened, and with no row either the status line asks for a pick.
    struct Case {
        QString field;
        int selected;  // -1: none
        bool files;
        std::string want;  // "" : nothing called
    } cases[] = {
        {"  123 456 789  ", 2, false, "number [123 456 789]"},
        {"\t10.0.0.1", -1, true, "number [10.0.0.1] files"},
        {"   ", 1, true, "activate 1 files"},
        {"", 0, false, "activate 0"},
        {" ", -1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field.toStdString());
        calls.log.clear();
        // The window is shared by all cases, so the status is emptied to make sure that
        // "main.pick" comes from this click.
        w->setStatus("");
        ui::part<QLineEdit>(*w, "numberField")->setText(c.field);
        // The selection is dropped as well, or a case with -1 would inherit the row of the case
        // before it.
        ui::part<QTableView>(*w, "table")->clearSelection();
        if (c.selected >= 0) ui::part<QTableView>(*w, "table")->selectRow(c.selected);
        (c.files ? ui::part<QPushButton>(*w, "filesButton")
                 : ui::part<QPushButton>(*w, "controlButton"))
            ->click();
        if (c.want.empty()) {
            EXPECT_TRUE(calls.log.empty());
            EXPECT_EQ(ui::part<QLabel>(*w, "statusLine")->text(), "main.pick");
        } else {
            EXPECT_EQ(calls.log, std::vector<std::string>{c.want});
        }
        // Trimming applies to what is reported, not to the field: the blanks typed around the
        // number are still there afterwards.
        EXPECT_EQ(ui::part<QLineEdit>(*w, "numberField")->text(),
                  c.field);  // the field keeps its text
    }
    // Return in the field is Control.
    calls.log.clear();
    ui::part<QLineEdit>(*w, "numberField")->setText(" 42 ");
    QTest::keyClick(ui::part<QLineEdit>(*w, "numberField"), Qt::Key_Return);
    EXPECT_EQ(calls.log, std::vector<std::string>{"number [42]"});
}

TEST_F(MainWindowTest, DoubleClickOpensTheClickedRowNotTheTypedNumber) {
    auto w = make();
    // Shown before the clicks, so that the table is laid out and the row's rectangle is where a
    // mouse would find it.
    w->show();
    w->setRows(threeRows());
    // Left in place for both double clicks: the Control button would report this number, a double
    // click must not.
    ui::part<QLineEdit>(*w, "numberField")->setText("123456789");
    auto doubleClick = [&](QPoint at) {
        // The first click presses the row the double-click then opens.
        QTest::mouseClick(ui::part<QTableView>(*w, "table")->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(ui::part<QTableView>(*w, "table")->viewport(), Qt::LeftButton, {}, at);
    };
    calls.log.clear();
    doubleClick(rowPoint(*w, 2));
    // Exactly one entry: neither the plain click before it nor the typed number adds another.
    EXPECT_EQ(calls.log, std::vector<std::string>{"activate 2"});
    calls.log.clear();
    // Three rows do not reach this far down, so the double click lands on no row.
    doubleClick(QPoint(50, 400));
    EXPECT_TRUE(calls.log.empty());
}

TEST_F(MainWindowTest, RowMenuSelectsItsRowFirstAndOpensOnlyWithItems) {
    auto w = make();
    w->show();
    w->setRows(threeRows());
    ui::part<QTableView>(*w, "table")->selectRow(0);
    // The default-constructed third entry becomes the separator that is checked below.
    calls.menu = {{app::menuAction::control, "Control"},
                  {app::menuAction::files, "File transfer"},
                  {},
                  {app::menuAction::forget, "Forget"}};
    auto rightClick = [&](QPoint at) {
        // The event carries the point twice, in viewport and in global coordinates. sendEvent
        // delivers it before returning, so the log can be read straight after.
        QContextMenuEvent e(QContextMenuEvent::Mouse, at,
                            ui::part<QTableView>(*w, "table")->viewport()->mapToGlobal(at));
        QApplication::sendEvent(ui::part<QTableView>(*w, "table")->viewport(), &e);
    };

    rightClick(QPoint(50, 400));  // below the last row
    EXPECT_TRUE(calls.log.empty());
    EXPECT_FALSE(ui::part<QMenu>(*w, "rowMenu")->isVisible());
    // A click outside the rows also leaves the earlier selection alone.
    EXPECT_EQ(ui::part<QTableView>(*w, "table")->selectionModel()->selectedRows().first().row(), 0);

    rightClick(rowPoint(*w, 2));
    EXPECT_EQ(calls.log, std::vector<std::string>{"menu 2"});
    // Row 0 was selected before the click, so 2 shows that the window moved the selection before
    // it asked for the menu.
    EXPECT_EQ(calls.selectedAtMenu, 2);
    const auto items = ui::part<QMenu>(*w, "rowMenu")->actions();
    ASSERT_EQ(items.size(), 4);
    EXPECT_TRUE(items[2]->isSeparator());
    EXPECT_TRUE(ui::part<QMenu>(*w, "rowMenu")->isVisible());
    items[3]->trigger();
    // The row is the one clicked, and 6 is the value of menuAction::forget, not the item's
    // position in the menu, which is 3.
    EXPECT_EQ(calls.log.back(), "action 2 6");
    // Closed by hand, as the last check of this test needs to see that no menu opened again.
    ui::part<QMenu>(*w, "rowMenu")->hide();

    calls.menu.clear();  // the row is gone from the model: no items
    calls.log.clear();
    rightClick(rowPoint(*w, 1));
    EXPECT_EQ(calls.log, std::vector<std::string>{"menu 1"});
    // The four items of the previous menu must be gone too, or an old action could be triggered
    // for a new row.
    EXPECT_TRUE(ui::part<QMenu>(*w, "rowMenu")->actions().isEmpty());
    EXPECT_FALSE(ui::part<QMenu>(*w, "rowMenu")->isVisible());
}

TEST_F(MainWindowTest, SelectionFollowsTheComputerNotThePosition) {
    auto w = make();
    w->setRows(threeRows());
    ui::part<QTableView>(*w, "table")->selectRow(1);  // "b"
    auto moved = threeRows();
    std::swap(moved[0], moved[1]);
    moved.insert(moved.begin(), {"new", "New", "", "nearby", 1});
    w->setRows(moved);
    auto sel = ui::part<QTableView>(*w, "table")->selectionModel()->selectedRows();
    ASSERT_EQ(sel.size(), 1);
    EXPECT_EQ(sel.first().row(), 1);

    // Erasing index 1 removes "b" and leaves "a" and "c". Row 1 still exists but is now Charlie,
    // so a selection kept by position would show here.
    auto gone = threeRows();
    gone.erase(gone.begin() + 1);
    w->setRows(gone);
    EXPECT_TRUE(ui::part<QTableView>(*w, "table")->selectionModel()->selectedRows().isEmpty());
}

TEST_F(MainWindowTest, AClearedWarningGivesItsRoomBack) {
    auto w = make();
    w->show();
    // Recomputes the layout at once and then runs pending events, so the heights read afterwards
    // are final ones.
    auto settle = [&] {
        w->centralWidget()->layout()->activate();
        QApplication::processEvents();
    };
    settle();
    // Measured while no warning is shown; the list and the bottom button are compared with these
    // values in both loops.
    const int listH = ui::part<QTableView>(*w, "table")->height();
    const int bottom = ui::part<QPushButton>(*w, "settingsButton")->geometry().bottom();
    const QString warning =
        "No connection password is set: anyone on the network can connect to this computer, and "
        "through remote control they can type a password on its lock screen. Set one in settings.";
    // Every refresh sends the line again: a repeat keeps it as it is.
    for (int i = 0; i < 2; ++i) {
        w->setWarning(warning);
        settle();
        EXPECT_TRUE(ui::part<QLabel>(*w, "warningLine")->isVisible());
        EXPECT_EQ(ui::part<QLabel>(*w, "warningLine")->text(), warning);
        // The warning takes its room from the list: a list 300 high must now be under 292.
        EXPECT_LT(ui::part<QTableView>(*w, "table")->height(), listH - 8);
        // The last button stays where it was, so the window's content neither grows nor is pushed
        // down.
        EXPECT_EQ(ui::part<QPushButton>(*w, "settingsButton")->geometry().bottom(), bottom);
    }
    // Clearing is repeated as well: the second empty warning must not change the height again.
    for (int i = 0; i < 2; ++i) {
        w->setWarning("");
        settle();
        EXPECT_FALSE(ui::part<QLabel>(*w, "warningLine")->isVisible());
        EXPECT_EQ(ui::part<QTableView>(*w, "table")->height(), listH);
        EXPECT_EQ(ui::part<QPushButton>(*w, "settingsButton")->geometry().bottom(), bottom);
    }
}

TEST_F(MainWindowTest, ButtonsAndMenusReachTheCore) {
    auto w = make();
    ui::part<QPushButton>(*w, "copyButton")->click();
    ui::part<QPushButton>(*w, "settingsButton")->click();
    // The index follows the tray menu's order, Open first and the assistant second.
    ui::peer(*w).trayMenu()->actions()[1]->trigger();  // the assistant
    ui::peer(*w).trayMenu()->actions()[0]->trigger();  // Open: shows and reports
    // The window was never shown before, so "opened" comes from the tray's Open alone, and comes
    // last.
    EXPECT_EQ(calls.log, (std::vector<std::string>{"copy", "settings", "wizard", "opened"}));
    EXPECT_TRUE(w->isVisible());
}

// Without a told answer the window asks for a tray only once it is up (on
// the loop's first pass), or when a close or quit needs the answer first.
TEST_F(MainWindowTest, TrayLookedForOnTheLoopOrAtTheFirstClose) {
    // The expectations below follow this answer, so the test holds on a platform with a tray and
    // on one without.
    const bool found = QSystemTrayIcon::isSystemTrayAvailable();
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "close first" : "loop first");
        // Built directly, because make would fill in the tray answer that has to stay unset here.
        auto w = std::make_unique<ui::MainWindow>(mainThread, calls, ui::MainWindowOptions{});
        calls.win = w.get();
        // Given before the tray menu is known to exist; the Quit item is read only after the
        // lookup and must carry this word.
        w->setWords({{"menu.quit", "Quit it"}});
        w->retitle();
        w->showWindow();
        if (closeFirst) {
            // No event has been processed since the window was made, so the close itself must find
            // the answer: minimise without a tray, hide with one.
            w->close();
            EXPECT_EQ(w->isMinimized(), !found);
        } else {
            QApplication::processEvents();
        }
        // Fatal on failure, as the icon is dereferenced next. It exists even where no tray was
        // found and is then merely not visible.
        ASSERT_NE(ui::part<QSystemTrayIcon>(*w, "trayIcon"), nullptr);
        EXPECT_EQ(ui::peer(*w).trayAvailable(), found);
        EXPECT_EQ(ui::part<QSystemTrayIcon>(*w, "trayIcon")->isVisible(), found);
        EXPECT_EQ(ui::peer(*w).trayMenu()->actions().last()->text(), "Quit it");
        QApplication::processEvents();  // the queued build leaves the item as it is
        EXPECT_EQ(ui::peer(*w).trayMenu()->actions().last()->text(), "Quit it");
        EXPECT_EQ(ui::peer(*w).trayAvailable(), found);
    }
}

// One Quit in the program's menu, with Ctrl+Q, with a tray or without. With
// a tray it, and a quit asked from outside (the desktop's own Quit), only
// hide the window while the tray's Quit ends the application. Without a
// tray, where nothing on the screen would bring the window back, both end
// the application as the tray's Quit does: the loop ends and an open
// remote-control window releases what it holds.
TEST_F(MainWindowTest, QuitEndsTheProgramWithoutATrayAndHidesWithOne) {
    enum class How { CtrlQ, FromOutside, TraysQuit };
    struct Case {
        const char* name;
        bool tray;
        How how;
        bool ends;
    } cases[] = {
        {"tray, Ctrl+Q", true, How::CtrlQ, false},
        {"tray, the desktop's Quit", true, How::FromOutside, false},
        {"tray, the tray's Quit", true, How::TraysQuit, true},
        {"no tray, Ctrl+Q", false, How::CtrlQ, true},
        {"no tray, the desktop's Quit", false, How::FromOutside, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the options and the window, since the callback holds a reference to it
        // and the window is destroyed first.
        int released = 0;
        ui::MainWindowOptions o;
        o.Tray = c.tray;
        o.RemoteShutdown = [&] { ++released; };
        auto w = make(o);
        w->setWords({{"menu.quit", "Quit it"}});
        w->retitle();
        std::vector<std::pair<QString, QString>> shown;
        QAction* ctrlQ = nullptr;
        for (QAction* a : w->menuBar()->actions()[0]->menu()->actions()) {
            if (a->isSeparator()) continue;
            if (a->isVisible()) shown.emplace_back(a->text(), a->shortcut().toString());
            // Looked for among hidden actions too, while the list above takes only visible ones;
            // the comparison of that list then proves Quit is on show.
            if (a->shortcut() == QKeySequence("Ctrl+Q")) ctrlQ = a;
        }
        EXPECT_EQ(shown, (std::vector<std::pair<QString, QString>>{{"menu.wizard", ""},
                                                                   {"menu.settings", "Ctrl+,"},
                                                                   {"menu.hide", "Ctrl+H"},
                                                                   {"Quit it", "Ctrl+Q"}}));
        ASSERT_NE(ctrlQ, nullptr);
        w->showWindow();

        bool keptOn = false, hidden = false;
        // Runs on the loop's first pass. Quitting earlier would have no loop to end, and exec
        // would then start and keep running.
        QTimer::singleShot(0, w.get(), [&] {
            switch (c.how) {
                case How::CtrlQ:
                    ctrlQ->trigger();
                    break;
                case How::FromOutside:
                    QCoreApplication::quit();
                    break;
                case How::TraysQuit:
                    ui::peer(*w).trayMenu()->actions().last()->trigger();
                    break;
            }
            // Whatever did not end the application hid the window; the
            // tray's Quit ends the loop then.
            keptOn = !ui::peer(*w).quitting();
            if (!keptOn) return;
            hidden = w->isHidden();
            // Cases that only hide the window still need the loop to end, so every case leaves
            // exec in the same way and with the same code.
            w->quitForGood();
        });
        // A loop that does not end would hang the test: it ends with 1.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        guard.start(20000);
        // 0 is the ordinary end; the guard's exit gives 1, so a loop that had to be stopped after
        // 20 seconds fails here.
        EXPECT_EQ(QApplication::exec(), 0);
        guard.stop();
        EXPECT_EQ(keptOn, !c.ends);
        EXPECT_EQ(hidden, !c.ends);  // kept on only with the window hidden
        EXPECT_TRUE(ui::peer(*w).quitting());
        // Once in every case, whether the action under test ended the application or quitForGood
        // did.
        EXPECT_EQ(released, 1);
    }
}

TEST_F(MainWindowTest, CloseAndQuitWithAndWithoutTray) {
    // The tray alone decides what a close does, while a quit ends the application if there is no
    // tray or the system is going down. In "system logout" the close therefore hides the window
    // and the quit still ends the program.
    struct Case {
        const char* name;
        bool tray, systemQuit;
        bool quitEnds;        // an ordinary quit ends the application
        bool closeMinimises;  // else closing hides
    } cases[] = {
        {"tray", true, false, false, false},
        // Nothing would bring a hidden window back.
        {"no tray", false, false, true, true},
        {"system logout", true, true, true, false},
        {"system logout without a tray", false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ui::MainWindowOptions o;
        o.Tray = c.tray;
        // Holds a reference to the case, which outlives the window made in the same pass.
        o.SystemQuit = [&] { return c.systemQuit; };
        auto w = make(o);
        EXPECT_EQ(ui::part<QSystemTrayIcon>(*w, "trayIcon")->isVisible(), c.tray);
        EXPECT_NE(ui::part<QSystemTrayIcon>(*w, "trayIcon")->contextMenu(),
                  nullptr);  // built without a tray too
        w->showWindow();
        w->close();
        EXPECT_EQ(w->isMinimized(), c.closeMinimises);
        // Qt counts a minimised window as visible, so this tells minimising apart from hiding.
        EXPECT_EQ(w->isVisible(), c.closeMinimises);
        EXPECT_FALSE(ui::peer(*w).quitting());
        // Brings the window back from either state, so the quit below starts from a visible window
        // in every case.
        w->showWindow();
        EXPECT_TRUE(w->isVisible());
        w->requestQuit();
        EXPECT_EQ(ui::peer(*w).quitting(), c.quitEnds);
        // A quit that ends does so at once, without hiding first.
        EXPECT_EQ(w->isVisible(), c.quitEnds);
        // Runs what the quit may have queued while this window still exists, before the next case
        // builds its own.
        QApplication::processEvents();
    }
    // The tray's Quit ends it even with a tray.
    ui::MainWindowOptions o;
    o.Tray = true;
    auto w = make(o);
    ui::peer(*w).trayMenu()->actions().last()->trigger();
    EXPECT_TRUE(ui::peer(*w).quitting());
    QApplication::processEvents();
}

TEST_F(MainWindowTest, GeometryIsKeptUnderItsName) {
    // Declared first and so removed last, after both windows that use the file.
    testing_support::TempDir dir;
    ui::MainWindowOptions o;
    o.SettingsFile = dir / "window.ini";
    {
        // The window lives only in this block, so it is closed and destroyed before the file is
        // read.
        auto w = make(o);
        w->showWindow();
        // Differs from the default 720 by 520 and lies above the minimum of 520 by 360, so the
        // size found later can only come from the file.
        w->resize(640, 400);
        w->close();
    }
    // Opens the file on its own, without a window, to check the key under which the geometry is
    // stored.
    QSettings ini(QString::fromStdString(o.SettingsFile), QSettings::IniFormat);
    EXPECT_FALSE(ini.value("ZelmoranMain").toByteArray().isEmpty());
    auto again = make(o);
    EXPECT_EQ(again->size(), QSize(640, 400));
}

// The boundary's Qt side: posted calls apply in order on the Qt thread.
class NativeMainTest : public MainWindowTest {};

TEST_F(NativeMainTest, RowsFromAWorkerReturnWhileTheQtThreadIsBusy) {
    ui::MainWindowOptions o;
    o.Tray = true;
    ui::NativeMainQt native(mainThread, calls, o);
    native.uiMainRows(threeRows());  // no window yet: dropped
    // Unlike rows, words given before there is a window are kept: the caption is right as soon as
    // build returns.
    native.uiMainWords({{"main.control", "Control"}});
    native.build("Zelmoran", true);
    // The window belongs to the native side; this is only a pointer to it, set here because make
    // was not used.
    calls.win = native.window();
    EXPECT_EQ(ui::part<QPushButton>(*native.window(), "controlButton")->text(), "Control");
    EXPECT_FALSE(native.window()->isVisible());  // hidden start
    QApplication::processEvents();
    // Checked after a pass of the loop, which shows that the early rows were not just waiting in
    // the queue.
    EXPECT_EQ(ui::part<ui::RowModel>(*native.window(), "rowModel")->rowCount(), 0);

    // This thread waits for the worker without running its event loop: the
    // worker's calls must not wait for it.
    std::promise<void> done;
    std::thread worker([&] {
        // Five calls from a thread that is not the Qt thread; each may only post its work and
        // return.
        native.uiMainRows(threeRows());
        native.uiMainStatus("first");
        native.uiMainStatus("second");
        native.uiMainWarn("warned");
        native.uiMainMine("mine");
        done.set_value();
    });
    // A call that waited for the Qt thread would never finish here, as this thread is blocked
    // itself, and the wait would time out after 20 seconds.
    EXPECT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    worker.join();
    EXPECT_EQ(ui::part<ui::RowModel>(*native.window(), "rowModel")->rowCount(), 0);  // not applied yet
    QApplication::processEvents();
    EXPECT_EQ(ui::part<ui::RowModel>(*native.window(), "rowModel")->rowCount(), 3);
    // Both status texts were posted, so seeing the later one shows they were applied in the order
    // sent.
    EXPECT_EQ(ui::part<QLabel>(*native.window(), "statusLine")->text(), "second");
    EXPECT_EQ(ui::part<QLabel>(*native.window(), "warningLine")->text(), "warned");
    EXPECT_EQ(ui::part<QLabel>(*native.window(), "mineLine")->text(), "mine");

    // The first showing reports goMainOpened with the rows already there.
    native.window()->showWindow();
    EXPECT_EQ(calls.log.back(), "opened");
}

}  // namespace
