// The files window on Qt: this computer's table on the left, the other
// computer's on the right, a title above each, three small action buttons
// under each, Refresh, Send and Download below, and the note line. Local
// files dropped on the window go up; the name prompt and the delete
// confirmation are window-modal, one at a time. Every user action goes to
// app::FilesCallbacks. Rows, titles, notes and prompts come from the core;
// the window decides nothing. Qt thread only.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTableWidget>
#include <QWidget>
#include <string>
#include <vector>

#include "app/files/filesapi.h"

class QAction;
class QLabel;
class QPushButton;

namespace ui {

class ElidedLabel;

// One side's table. Its own keys act only while it has the focus and no
// modifier but the listed ones is held (Caps Lock counts as one).
class FileTable final : public QTableWidget {
  public:
    FileTable(app::FilesCallbacks& cb, int side, QWidget* parent);
    int side() const { return side_; }

  protected:
    void keyPressEvent(QKeyEvent* e) override;

  private:
    app::FilesCallbacks& cb_;
    const int side_;
};

class FilesWindow final : public QWidget {
  public:
    // settingsFile: where the window's geometry is kept (empty: nowhere).
    FilesWindow(app::FilesCallbacks& cb, const app::FilesOpenArgs& a, std::string settingsFile);
    ~FilesWindow() override;

    // A reopening: every caption, the title and the note anew, both tables
    // empty.
    void reopen(const app::FilesOpenArgs& a);
    void setSide(int side, const QString& title, const std::vector<std::string>& names,
                 const std::vector<int>& kinds, const std::vector<std::string>& sizes,
                 const std::vector<int>& sel, bool scroll);
    void setNote(const QString& text);
    // A name prompt or a confirmation for ask n; while another one is open
    // it is answered at once as cancelled.
    void ask(int n, const std::string& label, const std::string& hint, const std::string& ok,
             const std::string& cancel, const std::string& initial, int stem);
    void confirm(int n, const std::string& label, const std::string& hint, const std::string& ok,
                 const std::string& cancel);
    // Closing the window ends the application (the window runs alone); the
    // Quit action on Ctrl+Q is enabled only then.
    void setQuitWithWindow(bool on);

  protected:
    void closeEvent(QCloseEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

  private:
    friend class FilesWindowForTests;  // the tests' peer

    // The title, the note and every caption from a.
    void setWords(const app::FilesOpenArgs& a);
    void reportSelection(FileTable* t);
    void saveGeometryNow();

    app::FilesCallbacks& cb_;
    const std::string settingsFile_;
    ElidedLabel* leftTitle_ = nullptr;
    ElidedLabel* rightTitle_ = nullptr;
    ElidedLabel* note_ = nullptr;
    FileTable* left_ = nullptr;
    FileTable* right_ = nullptr;
    QPushButton* mkdir_[2] = {};
    QPushButton* rename_[2] = {};
    QPushButton* delete_[2] = {};
    QPushButton* refresh_ = nullptr;
    QPushButton* send_ = nullptr;
    QPushButton* recv_ = nullptr;
    QAction* quit_ = nullptr;
    QPointer<QDialog> sheet_;
    bool filling_ = false;  // a push is replacing rows: no selection reports
    bool quitWithWindow_ = false;
};

}  // namespace ui
