// The viewer's Qt side in the clipboard benchmarks: an xcb application on a
// display of its own, in English, with the clipboard board and a viewer
// environment whose settings live at the given path.
#pragma once

#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/text/uilang.h"
#include "app/ui/qtmainthread.h"
#include "clip/qtboard.h"
#include "lang/lang.h"
#include "node/hostenv.h"

namespace clipbench {

class ViewerQt {
  public:
    ViewerQt(const std::string& display, const std::string& settings, const char* name)
        : name_(name) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app::registerLangs();
        lang::Set("en");
        argv_[0] = name_.data();
        qt_ = std::make_unique<QGuiApplication>(argc_, argv_);
        qtThread_ = std::make_unique<ui::QtMainThread>();
        board_ = clip::QtBoard::Open(*qtThread_);
        env_.Shared()->UseSettings(settings);
    }
    ViewerQt(const ViewerQt&) = delete;
    ViewerQt& operator=(const ViewerQt&) = delete;

    // The board opened: the display has a clipboard.
    bool Ok() const { return board_ != nullptr; }
    QGuiApplication& Qt() { return *qt_; }
    base::MainThread& QtThread() { return *qtThread_; }
    std::shared_ptr<clip::QtBoard>& Board() { return board_; }
    node::HostEnv& Env() { return env_; }

  private:
    std::string name_;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QGuiApplication> qt_;
    std::unique_ptr<ui::QtMainThread> qtThread_;
    std::shared_ptr<clip::QtBoard> board_;
    node::HostEnv env_;
};

}  // namespace clipbench
