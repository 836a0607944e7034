// How tests and the pictures reach the windows' parts. A widget is found by
// the object name the window gives it, as Qt's own tests do (part, and
// permButton for a permission row's button). What is no one named widget
// (state, the rows of monitor buttons, a rebuilt menu, whole texts, the
// window a native side has open) is read by the window's peer, a friend its
// header declares: peer(window), openWindow(native). Qt thread only.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QObject>
#include <QPushButton>
#include <QStackedWidget>
#include <QString>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolButton>
#include <stdexcept>
#include <vector>

#include "app/ui/elidedlabel.h"
#include "app/ui/fileswindow.h"
#include "app/ui/mainwindow.h"
#include "app/ui/remotewindow.h"
#include "app/ui/rowlist.h"
#include "app/ui/settingswindow.h"
#include "app/ui/wizardwindow.h"

namespace ui {

// A window without the part a test asked for (renamed, gone, or of another
// type): thrown, so that GoogleTest fails the one test that asked, with the
// part's name, and the other tests of the program go on.
class MissingPart : public std::runtime_error {
  public:
    explicit MissingPart(const QString& name)
        : std::runtime_error("the window has no part named \"" + name.toStdString() +
                             "\" of the type the test asked for") {}
};

// The part of window named name, never null.
template <class T>
T* part(const QObject& window, const QString& name) {
    if (auto* p = dynamic_cast<T*>(window.findChild<QObject*>(name))) return p;
    throw MissingPart(name);
}
template <class T>
T* part(const QObject& window, const char* name) {
    return part<T>(window, QString::fromLatin1(name));
}

// Permission row i's button, in the settings window or the setup assistant.
inline QPushButton* permButton(const QObject& window, int i) {
    return part<QPushButton>(window, QStringLiteral("permButton%1").arg(i));
}

class MainWindowForTests {
  public:
    explicit MainWindowForTests(const MainWindow& w) : w_(w) {}
    // Whether a tray shows the item (known once the tray item is built).
    bool trayAvailable() const { return w_.tray_; }
    // Set once the application is to end for good.
    bool quitting() const { return w_.quitting_; }
    // The tray's menu, built anew with every change of words.
    QMenu* trayMenu() const { return w_.trayMenu_; }

  private:
    const MainWindow& w_;
};

class SettingsWindowForTests {
  public:
    explicit SettingsWindowForTests(const SettingsDialog& d) : d_(d) {}
    static SettingsDialog* open(const SettingsNativeQt& n) { return n.current_.get(); }
    static int permCount(const SettingsDialog& d) { return static_cast<int>(d.permWords_.size()); }
    // The state word of permission row i; null past the rows.
    QLabel* permWord(int i) const { return d_.permWord(i); }

  private:
    const SettingsDialog& d_;
};

class WizardWindowForTests {
  public:
    explicit WizardWindowForTests(const WizardWindow& w) : w_(w) {}
    static WizardWindow* open(const WizardNativeQt& n) { return n.current_.get(); }
    // The state word of permission row i; null past the rows.
    QLabel* permWord(int i) const { return w_.permWord(i); }

  private:
    const WizardWindow& w_;
};

class RemoteWindowForTests {
  public:
    explicit RemoteWindowForTests(const RemoteWindow& w) : w_(w) {}
    // Whether the keyboard is grabbed now.
    bool grabbing() const { return w_.grabbed_; }
    // One button per monitor, rebuilt with every change of monitors.
    const std::vector<QToolButton*>& monitorButtons() const { return w_.monButtons_; }
    // The status line's whole text, and whether it is shown as a warning.
    QString statusText() const { return w_.status_->text_; }
    bool statusWarning() const { return w_.status_->warn_; }

  private:
    const RemoteWindow& w_;
};

class FilesWindowForTests {
  public:
    explicit FilesWindowForTests(const FilesWindow& w) : w_(w) {}
    FileTable* table(int side) const { return side == 0 ? w_.left_ : w_.right_; }
    // The whole title above a side and the whole note, however elided.
    QString sideTitle(int side) const {
        return (side == 0 ? w_.leftTitle_ : w_.rightTitle_)->text();
    }
    QString note() const { return w_.note_->text(); }
    // The open prompt or confirmation; null when none.
    QDialog* sheet() const { return w_.sheet_; }

  private:
    const FilesWindow& w_;
};

inline MainWindowForTests peer(const MainWindow& w) {
    return MainWindowForTests(w);
}
inline RemoteWindowForTests peer(const RemoteWindow& w) {
    return RemoteWindowForTests(w);
}
inline FilesWindowForTests peer(const FilesWindow& w) {
    return FilesWindowForTests(w);
}
inline SettingsWindowForTests peer(const SettingsDialog& d) {
    return SettingsWindowForTests(d);
}
inline WizardWindowForTests peer(const WizardWindow& w) {
    return WizardWindowForTests(w);
}
inline SettingsDialog* openWindow(const SettingsNativeQt& n) {
    return SettingsWindowForTests::open(n);
}
inline WizardWindow* openWindow(const WizardNativeQt& n) {
    return WizardWindowForTests::open(n);
}

}  // namespace ui
