// The core side of the main window: it feeds the native window (app/ui) its
// words, rows and text lines, answers its callbacks through the computers
// list model, and turns the first SIGTERM or SIGINT of the application, shown
// or hidden, into an orderly quit.
//
// The boundary is plain C++: texts are std::string copied at the call, lists
// are vectors (the rows one uiRows, texts included), and the native side never
// holds a reference into the core.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/mainwindow/mainmodel.h"
#include "app/mainwindow/uirows.h"
#include "base/error.h"

namespace app {

// The native main window. uiMainRun, uiMainWords and uiMainMenu are called on
// the main thread and are synchronous; every other call may come from any
// thread, copies its arguments and applies them on the main thread in the
// order of the calls.
class NativeMain {
  public:
    virtual ~NativeMain() = default;
    // Builds the window (shown unless hidden) and runs the event loop until
    // the application ends.
    virtual void uiMainRun(const std::string& title, bool hidden) = 0;
    // Replaces the words captions are made of; a missing or empty word shows
    // its key.
    virtual void uiMainWords(const std::map<std::string, std::string>& words) = 0;
    // Rebuilds menus and button captions from the words installed now.
    virtual void uiMainRetitle() = 0;
    virtual void uiMainRows(uiRows rows) = 0;
    virtual void uiMainStatus(std::string text) = 0;
    virtual void uiMainMine(std::string text) = 0;
    virtual void uiMainWarn(std::string text) = 0;  // "" hides the line
    // Fills the row menu being opened; only inside goMainMenu.
    virtual void uiMainMenu(const std::vector<menuItem>& items) = 0;
    // Quits for good (the tray menu's Quit).
    virtual void uiMainQuit() = 0;
};

// What the native main window reports; every call arrives on the main thread
// and returns quickly.
class MainCallbacks {
  public:
    virtual ~MainCallbacks() = default;
    virtual void goMainOpened() = 0;
    virtual void goMainActivate(int row, bool files) = 0;
    virtual void goMainNumber(const std::string& text, bool files) = 0;
    virtual void goMainMenu(int row) = 0;
    virtual void goMainMenuAction(int row, int action) = 0;
    virtual void goMainCopy() = 0;
    virtual void goMainSettings() = 0;
    virtual void goMainWizard() = 0;
};

// The rows' ID, texts and reach, as the native side takes them.
uiRows toUiRows(const std::vector<peerRow>& rows);

// The 16 words of the main window's menus and buttons in the current language.
std::map<std::string, std::string> mainWords();

class MainBridge final : public MainSink, public MainCallbacks {
  public:
    MainBridge() = default;
    ~MainBridge() override;
    MainBridge(const MainBridge&) = delete;
    MainBridge& operator=(const MainBridge&) = delete;

    // Main thread, once. ensureIdentity's error ends it before anything
    // starts. Otherwise the list model's loop starts (in hidden mode too),
    // the signal watcher starts (hidden too), the words go out, and the
    // native event loop runs; returns when it ends, after the model's
    // background tasks have been stopped and joined.
    base::Status runMainWindow(NativeMain& native, mainOpts opts, ModelDeps deps,
                               const std::function<base::Status()>& ensureIdentity);

    // After a language change, on the main thread: the words, the rebuild of
    // menus and buttons, then the list and its lines made again in the new
    // language.
    void retitleMain();

    // MainSink: any thread.
    void pushRows(const std::vector<peerRow>& rows) override;
    void pushStatus(const std::string& text) override;
    void pushMine(const std::string& text) override;
    void pushWarning(const std::string& text) override;
    void pushMenu(const std::vector<menuItem>& items);
    void pushWords(const std::map<std::string, std::string>& words);

    // MainCallbacks.
    void goMainOpened() override;
    void goMainActivate(int row, bool files) override;
    void goMainNumber(const std::string& text, bool files) override;
    void goMainMenu(int row) override;
    void goMainMenuAction(int row, int action) override;
    void goMainCopy() override;
    void goMainSettings() override;
    void goMainWizard() override;

  private:
    NativeMain* native() const;

    mutable std::mutex mu_;  // guards native_
    NativeMain* native_ = nullptr;
    std::unique_ptr<mainModel> model_;
    std::function<void()> onWizard_, onOpened_;  // set before the window runs
};

}  // namespace app
