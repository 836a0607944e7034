// Takes pictures of the main window on the X display, in English and in
// Russian: main-<lang>.png (every reach, a favourite, a LAN name written in
// markup, the warning and the own number) and mainmenu-<lang>.png (the same
// with a row's menu open). The rows, lines and menu come from the real text
// functions. Usage: mainshots <folder>
#include <QApplication>
#include <QMenu>
#include <QScreen>
#include <QTableView>
#include <QTest>
#include <cstdio>

#include "app/mainwindow/mainbridge.h"
#include "app/mainwindow/rowtexts.h"
#include "app/text/uilang.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtmainthread.h"
#include "app/ui/rowlist.h"
#include "lang/lang.h"
#include "shots.h"
#include "windowpeers.h"

namespace {

// The row menu as the core fills it for a known computer.
struct MenuOnly final : app::MainCallbacks {
    // Must be the same list, in the same order, as the rows shown in the window, because
    // goMainMenu uses the window's row number as an index here.
    std::vector<app::peerRow> rows;
    // Not owned. The window takes the callbacks in its constructor, so this can be set only
    // afterwards and must be set before a menu is opened.
    ui::MainWindow* win = nullptr;

    // The row is used without a range check, so it has to be a valid index into rows.
    void goMainMenu(int row) override {
        win->fillRowMenu(app::peerMenu(true, rows[static_cast<std::size_t>(row)]));
    }
    void goMainOpened() override {}
    void goMainActivate(int, bool) override {}
    void goMainNumber(const std::string&, bool) override {}
    void goMainMenuAction(int, int) override {}
    void goMainCopy() override {}
    void goMainSettings() override {}
    void goMainWizard() override {}
};

// Builds five computers that differ in the flags behind their reach. Times are counted back from
// now, so the ages shown stay the same on every run.
std::vector<app::peerRow> sampleRows(app::WallTime now) {
    using namespace std::chrono_literals;
    // Keeps whole seconds only: to_time_t counts from 1970, the constant moves that to the
    // starting point the stamps use, and the other two fields stay 0.
    auto stamp = [](app::WallTime t) {
        return node::Stamp{std::chrono::system_clock::to_time_t(t) + 62135596800, 0, 0};
    };
    node::ListEntry fav;
    fav.Peer = {.ID = "4f1c2a9be0d37a15", .Number = 123456789, .Name = "office-pc", .Fav = true};
    fav.Peer.Alias = "Office";
    fav.Peer.LastUsed = stamp(now - 3h);
    fav.OnLAN = true;
    fav.Addr = "192.168.1.20";
    fav.Auth = true;
    node::ListEntry online;
    online.Peer = {.ID = "9b0e77c1d2a4f380", .Number = 987654321, .Name = "Laptop"};
    online.Peer.LastUsed = stamp(now - 26h);
    online.OnRelay = true;
    online.Checked = true;
    // Checked, but found neither on the LAN nor on the relay. The next entry differs in that
    // Checked is not set either.
    node::ListEntry offline;
    offline.Peer = {.ID = "c3d4e5f60718293a", .Name = "Home server"};
    offline.Peer.LastUsed = stamp(now - 24h * 45);
    offline.Peer.MAC = "00:1a:2b:3c:4d:5e";
    offline.Checked = true;
    node::ListEntry checking;
    checking.Peer = {.ID = "00aa11bb22cc33dd", .Number = 555000111, .Name = "Kitchen"};
    checking.Peer.LastUsed = stamp(now - 12min);
    node::ListEntry lanFind;
    // Has no number and no last use, only an address on the LAN. The markup in its name must
    // appear as typed in the picture.
    lanFind.Peer = {.ID = "77e1f0a2b3c4d5e6", .Name = "<b>x</b>"};
    lanFind.OnLAN = true;
    lanFind.Addr = "192.168.1.33";
    std::vector<app::peerRow> rows;
    // The favourite goes in the first list and the others in the second. main opens the menu at
    // row 2, counting on office, laptop, home server in that order, so a sample added before the
    // offline one would move the menu to another computer.
    app::flattenSections(rows, {fav}, {online, offline, checking, lanFind}, now);
    return rows;
}

// Converts one to one and keeps the order, so a row number in the window is also an index into the
// source rows.
std::vector<app::uiRow> uiRows(const std::vector<app::peerRow>& rows) {
    std::vector<app::uiRow> out;
    for (const auto& r : rows)
        out.push_back({r.Entry.Peer.ID, r.Title, r.Detail, r.State, static_cast<int>(r.Reach)});
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    return shots::Main(argc, argv, "mainshots", [](const QString& dir) {
        bool ok = true;
        ui::QtMainThread mainThread;
        for (const char* code : {"en", "ru"}) {
            // The language is set before the rows, words and lines are made, because their texts
            // are produced at that moment.
            lang::Set(code);
            const auto rows = sampleRows(std::chrono::system_clock::now());
            // Declared before the window, so it is destroyed after it and the window never holds a
            // dead callback object.
            MenuOnly cb;
            cb.rows = rows;
            ui::MainWindowOptions o;
            o.Tray = false;
            ui::MainWindow win(mainThread, cb, o);
            cb.win = &win;
            win.setWords(app::mainWords());
            win.retitle();
            win.setRows(uiRows(rows));
            win.setStatus(QString::fromStdString(app::statusLine(rows)));
            win.setMine(QString::fromStdString(app::mineLine(123456789, "4f1c2a9be0d37a15")));
            win.setWarning(QString::fromStdString(lang::T("main.warn.nopassword")));
            win.move(40, 40);
            win.show();
            if (!QTest::qWaitForWindowExposed(&win)) {
                std::fputs("mainshots: the window was not exposed\n", stderr);
                return false;
            }
            QTest::qWait(200);
            // Save stands before && so that it runs even after an earlier failure: one bad picture
            // does not stop the rest, but the result stays false. A window that fails to appear
            // ends the run at once.
            ok = shots::Save(win.grab(), dir + "/main-" + code + ".png") && ok;

            // The row menu of the offline computer, opened as a right-click does.
            const QPoint at = ui::part<QTableView>(win, "table")
                                  ->visualRect(ui::part<ui::RowModel>(win, "rowModel")->index(2, 0))
                                  .center();
            win.openRowMenu(at);
            if (!QTest::qWaitForWindowExposed(ui::part<QMenu>(win, "rowMenu"))) {
                std::fputs("mainshots: the row menu did not open\n", stderr);
                return false;
            }
            QTest::qWait(200);
            // The menu is a window of its own and would be missing from win.grab(). The picture
            // therefore comes from the screen, cut to the smallest rectangle that holds both the
            // framed window and the menu.
            const QRect area =
                win.frameGeometry().united(ui::part<QMenu>(win, "rowMenu")->geometry());
            ok = shots::Save(QGuiApplication::primaryScreen()->grabWindow(
                                 0, area.x(), area.y(), area.width(), area.height()),
                             dir + "/mainmenu-" + code + ".png") &&
                 ok;
            // Closes the popup before its window is destroyed at the end of the round, so it
            // cannot linger into the next language's pictures.
            ui::part<QMenu>(win, "rowMenu")->hide();
        }
        return ok;
    });
}
