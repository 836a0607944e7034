/*
 * Lets the core drive one window that belongs to the Qt thread. Status texts, rows, retitling and
 * quitting are posted, and win_ is looked at only when the posted function runs; words and the row
 * menu are handled on the spot, so those calls belong on the Qt thread. uiMainRun builds the
 * window, then stays in the event loop until it ends.
 */
#include "app/ui/nativemain.h"

#include <QApplication>
#include <utility>

#include "app/ui/qtmainthread.h"

namespace ui {
namespace {

QString q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

NativeMainQt::NativeMainQt(base::MainThread& main, app::MainCallbacks& cb, MainWindowOptions o)
    : main_(main), cb_(cb), opts_(std::move(o)) {}

NativeMainQt::~NativeMainQt() = default;

template <typename F>
void NativeMainQt::post(F fn) {
    // Posted calls run on the Qt thread in the order they were made, while
    // this object lives.
    PostWhile(main_, this, std::move(fn));
}

void NativeMainQt::build(const std::string& title, bool hidden) {
    win_ = std::make_unique<MainWindow>(main_, cb_, opts_);
    win_->setWords(words_);
    win_->retitle();
    win_->setWindowTitle(q(title));
    // Set before the window is shown: showWindow reports goMainOpened, and rows published in
    // answer would be dropped by uiMainRows while this is false.
    built_.store(true);
    if (!hidden) win_->showWindow();
}

void NativeMainQt::uiMainRun(const std::string& title, bool hidden) {
    build(title, hidden);
    QApplication::exec();
    built_.store(false);
}

void NativeMainQt::uiMainWords(const std::map<std::string, std::string>& words) {
    // Kept as well as passed on, since build gives them to a window made later.
    words_ = words;
    if (win_) win_->setWords(words_);
}

void NativeMainQt::uiMainRetitle() {
    post([this] {
        if (win_) win_->retitle();
    });
}

void NativeMainQt::uiMainRows(app::uiRows rows) {
    // Read on the caller's thread, where win_ must not be touched; hence the atomic flag.
    if (!built_.load()) return;
    post([this, rows = std::move(rows)]() mutable {
        if (win_) win_->setRows(std::move(rows));
    });
}

void NativeMainQt::uiMainStatus(std::string text) {
    post([this, t = q(text)] {
        if (win_) win_->setStatus(t);
    });
}

void NativeMainQt::uiMainMine(std::string text) {
    post([this, t = q(text)] {
        if (win_) win_->setMine(t);
    });
}

void NativeMainQt::uiMainWarn(std::string text) {
    post([this, t = q(text)] {
        if (win_) win_->setWarning(t);
    });
}

void NativeMainQt::uiMainMenu(const std::vector<app::menuItem>& items) {
    if (win_ && !items.empty()) win_->fillRowMenu(items);
}

void NativeMainQt::uiMainQuit() {
    post([this] {
        if (win_) {
            win_->quitForGood();
        } else {
            QCoreApplication::quit();
        }
    });
}

}  // namespace ui
