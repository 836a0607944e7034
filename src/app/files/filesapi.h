// The boundary between the files window's core and its native window
// (app/ui): the calls the core makes into the window (uiFiles...) and the
// callbacks the window makes into the core (goFiles...).
//
// Sides cross as ints, 0 for this computer (the left table), anything else
// for the other computer; row numbers count the up row. Texts cross as
// std::string copies; the native side keeps nothing of the caller's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace app {

// The window's texts, in the order uiFilesOpen takes them.
struct FilesOpenArgs {
    std::string Title;
    std::string Note;
    std::string Refresh;
    std::string Send;
    std::string Recv;
    std::string Quit;
    std::string Mkdir;
    std::string Rename;
    std::string Delete;
};

// Row kinds of uiFilesSide.
inline constexpr int kRowFile = 0;
inline constexpr int kRowFolder = 1;
inline constexpr int kRowUp = 2;

// The native files window. Every call but uiFilesLoop may come from any
// thread: it copies its arguments, queues the work for the window's thread
// and returns at once; queued work runs in call order.
class NativeFiles {
  public:
    virtual ~NativeFiles() = default;
    // Opens the one window of the process, or reuses it: new title, note
    // and captions, both tables empty, brought to the front.
    virtual void uiFilesOpen(const FilesOpenArgs& a) = 0;
    // Replaces one table: its title and rows (names, kinds and sizes are
    // parallel), then selects sel (numbers outside the rows dropped),
    // scrolls to the first when scroll is set and reports the selection.
    virtual void uiFilesSide(int side, const std::string& title,
                             const std::vector<std::string>& names, const std::vector<int>& kinds,
                             const std::vector<std::string>& sizes, const std::vector<int>& sel,
                             bool scroll) = 0;
    // A name prompt for ask, with initial's first stem UTF-16 units selected
    // (all when negative or longer). Answered through goFilesAnswer, at once
    // and cancelled when no window exists or another prompt is open.
    virtual void uiFilesAsk(int ask, const std::string& label, const std::string& hint,
                            const std::string& ok, const std::string& cancel,
                            const std::string& initial, int stem) = 0;
    // A destructive confirmation for ask; Cancel is the default button.
    virtual void uiFilesConfirm(int ask, const std::string& label, const std::string& hint,
                                const std::string& ok, const std::string& cancel) = 0;
    virtual void uiFilesNote(const std::string& text) = 0;
    // Runs the application loop on the calling (main) thread unless it runs
    // already; returns when it ends.
    virtual void uiFilesLoop() = 0;
};

// The window's callbacks into the core, all on the main thread; none waits
// for the network.
class FilesCallbacks {
  public:
    virtual ~FilesCallbacks() = default;
    // The reason the typed text is refused, or nothing.
    virtual std::optional<std::string> goFilesCheck(int ask, const std::string& text) = 0;
    // A prompt or confirmation ended (exactly once per ask).
    virtual void goFilesAnswer(int ask, bool confirmed, const std::string& text) = 0;
    virtual void goFilesSelect(int side, const std::vector<int>& rows) = 0;
    virtual void goFilesActivate(int side, int row) = 0;
    virtual void goFilesSend() = 0;
    virtual void goFilesRecv() = 0;
    virtual void goFilesRefresh() = 0;
    virtual void goFilesNewFolder(int side) = 0;
    virtual void goFilesRename(int side) = 0;
    virtual void goFilesDelete(int side) = 0;
    virtual void goFilesDrop(const std::vector<std::string>& paths) = 0;
    // The window is about to close.
    virtual void goFilesClosed() = 0;
};

}  // namespace app
