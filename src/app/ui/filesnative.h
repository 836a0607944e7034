// The Qt side of the files window's boundary: app::NativeFiles on the one
// FilesWindow of the process. Calls may come from any thread: each copies
// its arguments and queues the window work for the Qt thread, where it runs
// in call order. The window is made by the first uiFilesOpen and kept, so a
// later opening shows the same window again.
//
// Made on the Qt thread after the QApplication; outlives the bridge's use
// of it.
#pragma once

#include <QObject>
#include <memory>
#include <string>

#include "app/files/filesapi.h"
#include "base/mainthread.h"

namespace ui {

class FilesWindow;

class FilesNativeQt final : public QObject, public app::NativeFiles {
  public:
    // main: the Qt thread's seam, which outlives this; settingsFile: where
    // the window keeps its geometry (empty: nowhere).
    FilesNativeQt(base::MainThread& main, app::FilesCallbacks& cb, std::string settingsFile);
    ~FilesNativeQt() override;

    void uiFilesOpen(const app::FilesOpenArgs& a) override;
    void uiFilesSide(int side, const std::string& title, const std::vector<std::string>& names,
                     const std::vector<int>& kinds, const std::vector<std::string>& sizes,
                     const std::vector<int>& sel, bool scroll) override;
    void uiFilesAsk(int ask, const std::string& label, const std::string& hint,
                    const std::string& ok, const std::string& cancel, const std::string& initial,
                    int stem) override;
    void uiFilesConfirm(int ask, const std::string& label, const std::string& hint,
                        const std::string& ok, const std::string& cancel) override;
    void uiFilesNote(const std::string& text) override;
    void uiFilesLoop() override;

    // The window; null before the first opening.
    FilesWindow* windowForTests() const { return win_.get(); }

  private:
    template <typename F>
    void post(F fn);

    base::MainThread& main_;
    app::FilesCallbacks& cb_;
    const std::string settingsFile_;
    std::unique_ptr<FilesWindow> win_;
};

}  // namespace ui
