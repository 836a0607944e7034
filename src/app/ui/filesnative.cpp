/*
 * Turns each call into a closure that runs later on the Qt thread, which is where win_ is created
 * and used. A question that finds no window is answered with a refusal, so its asker still gets a
 * reply, while rows and notes without a window are dropped.
 */
#include "app/ui/filesnative.h"

#include <QApplication>
#include <QThread>

#include "app/ui/fileswindow.h"
#include "app/ui/qtmainthread.h"

namespace ui {

FilesNativeQt::FilesNativeQt(base::MainThread& main, app::FilesCallbacks& cb,
                             std::string settingsFile)
    : main_(main), cb_(cb), settingsFile_(std::move(settingsFile)) {}

FilesNativeQt::~FilesNativeQt() = default;

template <typename F>
void FilesNativeQt::post(F fn) {
    PostWhile(main_, this, std::move(fn));
}

void FilesNativeQt::uiFilesOpen(const app::FilesOpenArgs& a) {
    post([this, a] {
        if (win_) {
            win_->reopen(a);
        } else {
            win_ = std::make_unique<FilesWindow>(cb_, a, settingsFile_);
        }
        win_->show();
        win_->raise();
        win_->activateWindow();
    });
}

void FilesNativeQt::uiFilesSide(int side, const std::string& title,
                                const std::vector<std::string>& names,
                                const std::vector<int>& kinds,
                                const std::vector<std::string>& sizes, const std::vector<int>& sel,
                                bool scroll) {
    // Rows outside the list are dropped before queuing: with three names, {-1, 0, 3} becomes {0}.
    std::vector<int> kept;
    for (int r : sel) {
        if (r >= 0 && static_cast<std::size_t>(r) < names.size()) kept.push_back(r);
    }
    post([this, side, t = QString::fromStdString(title), names, kinds, sizes,
          kept = std::move(kept), scroll] {
        // Any side other than 0 means the right table.
        if (win_) win_->setSide(side == 0 ? 0 : 1, t, names, kinds, sizes, kept, scroll);
    });
}

void FilesNativeQt::uiFilesAsk(int ask, const std::string& label, const std::string& hint,
                               const std::string& ok, const std::string& cancel,
                               const std::string& initial, int stem) {
    post([this, ask, label, hint, ok, cancel, initial, stem] {
        if (!win_) {
            // The refusal carries the same ask number, which ties it to its question.
            cb_.goFilesAnswer(ask, false, {});
            return;
        }
        win_->ask(ask, label, hint, ok, cancel, initial, stem);
    });
}

void FilesNativeQt::uiFilesConfirm(int ask, const std::string& label, const std::string& hint,
                                   const std::string& ok, const std::string& cancel) {
    post([this, ask, label, hint, ok, cancel] {
        if (!win_) {
            cb_.goFilesAnswer(ask, false, {});
            return;
        }
        win_->confirm(ask, label, hint, ok, cancel);
    });
}

void FilesNativeQt::uiFilesNote(const std::string& text) {
    post([this, t = QString::fromStdString(text)] {
        if (win_) win_->setNote(t);
    });
}

void FilesNativeQt::uiFilesLoop() {
    // A level above 0 means this thread is already inside an event loop, so the call returns at
    // once instead of nesting a second one.
    if (QThread::currentThread()->loopLevel() > 0) return;
    // The opening is still queued: the window exists once the loop runs it,
    // and closing it then ends the loop.
    post([this] {
        // Set only on this path: when another loop was already running, closing the window leaves
        // that loop alone.
        if (win_) win_->setQuitWithWindow(true);
    });
    // Blocks until the application quits, which closeEvent requests once the flag is set.
    QApplication::exec();
}

}  // namespace ui
