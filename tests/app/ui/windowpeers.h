// The tests' peers of the windows: each reads the parts of one window that
// the tests and the pictures drive and check, as a friend of the window, so
// that the windows' own headers carry nothing for tests. peer(window) gives
// a window's peer, openWindow(native) the window a native side has open
// (null when none). Qt thread only.
#pragma once

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QToolButton>
#include <cstddef>
#include <vector>

#include "app/ui/elidedlabel.h"
#include "app/ui/fileswindow.h"
#include "app/ui/mainwindow.h"
#include "app/ui/remotewindow.h"
#include "app/ui/rowlist.h"
#include "app/ui/settingswindow.h"
#include "app/ui/wizardwindow.h"

namespace ui {

namespace peerdetail {
// Element i of v; null past its end.
template <typename T>
T* at(const std::vector<T*>& v, int i) {
    return i >= 0 && static_cast<std::size_t>(i) < v.size() ? v[static_cast<std::size_t>(i)]
                                                            : nullptr;
}
}  // namespace peerdetail

class MainWindowForTests {
  public:
    explicit MainWindowForTests(const MainWindow& w) : w_(w) {}
    // Whether a tray shows the item (known once the tray item is built).
    bool trayAvailable() const { return w_.tray_; }
    // Set once the application is to end for good.
    bool quitting() const { return w_.quitting_; }
    QTableView* table() const { return w_.table_; }
    RowModel* rowModel() const { return w_.rows_; }
    QLineEdit* numberField() const { return w_.number_; }
    QLabel* statusLine() const { return w_.status_; }
    QLabel* warningLine() const { return w_.warn_; }
    QLabel* mineLine() const { return w_.mine_; }
    QMenu* rowMenu() const { return w_.rowMenu_; }
    QMenu* trayMenu() const { return w_.trayMenu_; }
    QSystemTrayIcon* trayIcon() const { return w_.trayIcon_; }
    QPushButton* controlButton() const { return w_.btnControl_; }
    QPushButton* filesButton() const { return w_.btnFiles_; }
    QPushButton* copyButton() const { return w_.btnCopy_; }
    QPushButton* settingsButton() const { return w_.btnSettings_; }

  private:
    const MainWindow& w_;
};

class SettingsWindowForTests {
  public:
    explicit SettingsWindowForTests(const SettingsDialog& d) : d_(d) {}
    static SettingsDialog* open(const SettingsNativeQt& n) { return n.current_.get(); }
    QLineEdit* nameField() const { return d_.name_; }
    QLineEdit* passField() const { return d_.pass_; }
    QLineEdit* relayField() const { return d_.relay_; }
    QLabel* passNote() const { return d_.passNote_; }
    QLabel* status() const { return d_.status_; }
    QLabel* autoNote() const { return d_.autoNote_; }
    QLabel* summary() const { return d_.summary_; }
    QCheckBox* autostart() const { return d_.autostart_; }
    QComboBox* language() const { return d_.lang_; }
    QPushButton* saveButton() const { return d_.save_; }
    QPushButton* permButton(int i) const { return peerdetail::at(d_.permButtons_, i); }
    int permCount() const { return static_cast<int>(d_.permWords_.size()); }

  private:
    const SettingsDialog& d_;
};

class WizardWindowForTests {
  public:
    explicit WizardWindowForTests(const WizardWindow& w) : w_(w) {}
    static WizardWindow* open(const WizardNativeQt& n) { return n.current_.get(); }
    QStackedWidget* pages() const { return w_.pages_; }
    // The index of the page shown, in step order.
    int pageIndex() const { return w_.pages_->currentIndex(); }
    QPushButton* backButton() const { return w_.back_; }
    QPushButton* nextButton() const { return w_.next_; }
    QLabel* status() const { return w_.status_; }
    QLineEdit* passField() const { return w_.pass_; }
    QLineEdit* againField() const { return w_.again_; }
    QPushButton* permButton(int i) const { return peerdetail::at(w_.permButtons_, i); }
    QLabel* permNote() const { return w_.permNote_; }
    QCheckBox* autostart() const { return w_.autostart_; }
    QLabel* autoNote() const { return w_.autoNote_; }
    QLabel* doneText() const { return w_.doneText_; }

  private:
    const WizardWindow& w_;
};

class RemoteWindowForTests {
  public:
    explicit RemoteWindowForTests(const RemoteWindow& w) : w_(w) {}
    // Whether the keyboard is grabbed now.
    bool grabbing() const { return w_.grabbed_; }
    const std::vector<QToolButton*>& monitorButtons() const { return w_.monButtons_; }
    QComboBox* qualityBox() const { return w_.quality_; }
    QComboBox* zoomBox() const { return w_.zoom_; }
    QPushButton* soundButton() const { return w_.sound_; }
    QPushButton* sysKeysButton() const { return w_.sysKeysBtn_; }
    QPushButton* filesButton() const { return w_.files_; }
    QPushButton* imageButton() const { return w_.image_; }
    QWidget* strip() const { return w_.strip_; }
    // The status line's whole text and whether it is shown as a warning.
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
    // The Quit action on Ctrl+Q.
    QAction* quitAction() const { return w_.quit_; }
    // The open prompt or confirmation; null when none.
    QDialog* sheet() const { return w_.sheet_; }

  private:
    const FilesWindow& w_;
};

inline MainWindowForTests peer(const MainWindow& w) {
    return MainWindowForTests(w);
}
inline SettingsWindowForTests peer(const SettingsDialog& d) {
    return SettingsWindowForTests(d);
}
inline WizardWindowForTests peer(const WizardWindow& w) {
    return WizardWindowForTests(w);
}
inline RemoteWindowForTests peer(const RemoteWindow& w) {
    return RemoteWindowForTests(w);
}
inline FilesWindowForTests peer(const FilesWindow& w) {
    return FilesWindowForTests(w);
}
inline SettingsDialog* openWindow(const SettingsNativeQt& n) {
    return SettingsWindowForTests::open(n);
}
inline WizardWindow* openWindow(const WizardNativeQt& n) {
    return WizardWindowForTests::open(n);
}

}  // namespace ui
