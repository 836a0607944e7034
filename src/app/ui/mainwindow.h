// The main window: the computers list, the number field with Control and
// Files, the status, warning and own-number lines, Copy and Settings, the
// menus, the row menu and the tray item; and the rules by which the
// application hides or quits. Every user action becomes a callback of
// app::MainCallbacks. Main thread only.
//
// Quitting: the tray menu's Quit, SIGTERM/SIGINT (through uiMainQuit) and a
// system logout, restart or shutdown end the process. With a tray an
// ordinary quit (the program menu's Quit, Ctrl+Q, a quit request from
// outside) only hides the window, so that host mode keeps serving, and the
// tray's Open brings it back; closing the window hides it too. Without a
// tray nothing on the screen would bring a hidden window back: an ordinary
// quit ends the process as the tray's Quit does, and closing the window
// minimises it (Hide minimises it in either case).
#pragma once

#include <QMainWindow>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/mainwindow/mainbridge.h"
#include "base/mainthread.h"

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpacerItem;
class QSystemTrayIcon;
class QTableView;

namespace ui {

class RowModel;

struct MainWindowOptions {
    std::string SettingsFile;  // INI file keeping the geometry; "" keeps none
    std::optional<bool> Tray;  // a tray shows the item; unset: as Qt finds it
    // True when the quit comes from a system logout, restart or shutdown
    // (the viewers have been told); unset: never.
    std::function<bool()> SystemQuit;
    // Run as the application quits: an open remote-control window releases
    // what it holds on the other computer.
    std::function<void()> RemoteShutdown;
};

class MainWindow final : public QMainWindow {
  public:
    // main: the Qt thread's seam, for work the window defers.
    MainWindow(base::MainThread& main, app::MainCallbacks& cb, MainWindowOptions o);
    ~MainWindow() override;

    // Captions are the word of their key: the installed text, else the key.
    void setWords(const std::map<std::string, std::string>& words);
    QString word(const char* key) const;
    void retitle();

    // Keeps the selected computer selected when it is still listed.
    void setRows(app::uiRows rows);
    void setStatus(const QString& text);
    void setMine(const QString& text);
    void setWarning(const QString& text);  // empty: the line takes no room
    // Fills the row menu being opened (inside goMainMenu).
    void fillRowMenu(const std::vector<app::menuItem>& items);

    // Shows, raises and activates the window, then reports goMainOpened.
    void showWindow();
    // Ends the application now, whatever the tray.
    void quitForGood();
    // An ordinary quit, decided by the rules above: hides the window with a
    // tray, ends the application without one.
    void requestQuit();

    // Opens the row menu for a right-click at pos of the table's viewport.
    void openRowMenu(const QPoint& pos);
    // Return, Control (files false) and Files (files true).
    void activate(bool files);

  protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

  private:
    friend class MainWindowForTests;  // the tests' peer

    void buildMenu();
    // Builds the tray item once (and learns whether a tray shows it); the
    // constructor does so when the options say whether there is a tray,
    // else the first pass of the event loop.
    void buildTray();
    void buildTrayMenu();
    void buildWindow();
    bool shouldTerminate();
    void saveGeometryNow();

    app::MainCallbacks& cb_;
    const MainWindowOptions opts_;
    bool tray_ = false;  // set when the tray item is built
    std::map<std::string, std::string> words_;
    bool quitting_ = false;  // set once the application is to end for good
    int menuRow_ = 0;

    RowModel* rows_ = nullptr;
    QTableView* table_ = nullptr;
    QLineEdit* number_ = nullptr;
    QPushButton* btnControl_ = nullptr;
    QPushButton* btnFiles_ = nullptr;
    QPushButton* btnCopy_ = nullptr;
    QPushButton* btnSettings_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* warn_ = nullptr;
    QLabel* mine_ = nullptr;
    QSpacerItem* warnGap_ = nullptr;
    QMenu* rowMenu_ = nullptr;
    QMenu* trayMenu_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
};

}  // namespace ui
