// The Qt side of the main window's boundary: app::NativeMain on a
// MainWindow. Calls from other threads copy their arguments and post the
// work to the Qt thread, where it runs in the order of the calls; rows pushed
// before the window exists are dropped (the core publishes again when the
// window is shown).
#pragma once

#include <QObject>
#include <atomic>
#include <map>
#include <memory>
#include <string>

#include "app/mainwindow/mainbridge.h"
#include "app/ui/mainwindow.h"
#include "base/mainthread.h"

namespace ui {

class NativeMainQt final : public QObject, public app::NativeMain {
  public:
    // Create on the Qt thread, after the QApplication; main is the Qt
    // thread's seam and outlives this.
    NativeMainQt(base::MainThread& main, app::MainCallbacks& cb, MainWindowOptions o);
    ~NativeMainQt() override;

    // Builds the window (shown unless hidden) without running the event
    // loop; uiMainRun is build, then QApplication::exec.
    void build(const std::string& title, bool hidden);
    // The window once built; null before.
    MainWindow* window() const { return win_.get(); }

    void uiMainRun(const std::string& title, bool hidden) override;
    void uiMainWords(const std::map<std::string, std::string>& words) override;
    void uiMainRetitle() override;
    void uiMainRows(app::uiRows rows) override;
    void uiMainStatus(std::string text) override;
    void uiMainMine(std::string text) override;
    void uiMainWarn(std::string text) override;
    void uiMainMenu(const std::vector<app::menuItem>& items) override;
    void uiMainQuit() override;

  private:
    template <typename F>
    void post(F fn);

    base::MainThread& main_;
    app::MainCallbacks& cb_;
    const MainWindowOptions opts_;
    std::map<std::string, std::string> words_;
    std::unique_ptr<MainWindow> win_;
    std::atomic<bool> built_{false};
};

}  // namespace ui
