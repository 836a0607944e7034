// The files window's core: one window object binds a pane controller with
// its two-pane model to a window behind filesUI. It turns the panes into
// table rows, keeps each table's selection stable when its folder is listed
// again, maps the row numbers the window reports back to entries, and turns
// the window's commands into calls on the pane controller. Qt-free.
//
// Sides: remote false (index 0) is this computer, the left table; true
// (index 1) is the other computer, the right table. Row numbers count the up
// row ("..", row 0 of a pane inside a folder).
//
// Threads: show runs on whichever thread changed the panel (listing and
// transfer threads, or the main thread); every other operation runs on the
// main thread. The lock guards the per-side state only and is never held
// while calling the panel, the pane controller or the window.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/dial/link.h"
#include "node/files/actions.h"
#include "node/files/panel.h"
#include "node/files/panes.h"

namespace node {
class HostConn;
}

namespace app {

// One table row.
struct fileRow {
    std::string Name;  // the up row: the catalogue's "files.up"
    bool Dir = false;  // true for the up row too
    std::string Size;  // files only
    bool Up = false;

    friend bool operator==(const fileRow&, const fileRow&) = default;
};

// The window as the logic sees it. Implementations may be called from any
// thread (Side and Note) or from the main thread (Ask and Confirm).
class filesUI {
  public:
    using CheckFn = std::function<base::Status(const std::string& typed)>;
    using DoneFn = std::function<void(const std::string& typed)>;

    virtual ~filesUI() = default;
    // A name prompt showing initial with its first stem UTF-16 units
    // preselected (all when negative); check runs on every edit, done with
    // the text once the user confirms.
    virtual void Ask(const node::AskWords& words, const std::string& initial, int stem,
                     CheckFn check, DoneFn done) = 0;
    // A yes/no question; yes runs when the user confirms.
    virtual void Confirm(const node::AskWords& words, std::function<void()> yes) = 0;
    // Replaces the status line under the tables.
    virtual void Note(const std::string& text) = 0;
    // Replaces one table's title and rows, selects sel and, with scroll,
    // brings the first selected row into view.
    virtual void Side(bool remote, const std::string& title, const std::vector<fileRow>& rows,
                      const std::vector<int>& sel, bool scroll) = 0;
};

// What was last pushed to one table.
struct shownSide {
    bool had = false;
    std::string path;                // the pane's folder then
    std::string up;                  // its parent then
    std::vector<std::string> names;  // row names, up row included
};

// The rows to select after a push, ascending, and whether to scroll there.
struct keptRows {
    std::vector<int> rows;
    bool scroll = false;

    friend bool operator==(const keptRows&, const keptRows&) = default;
};

// Chooses the rows to select when pane is pushed over prev: the pane's own
// Select names (scrolled to), else in the same folder the user's picked
// names, else after going up one level the folder come from (scrolled to);
// names holds the row names of pane, up row included, which is never chosen.
keptRows keepRows(const std::vector<std::string>& names, const std::set<std::string>& picked,
                  const node::Pane& pane, const shownSide& prev);

// The last component of a path of either computer ("/" and "\" both count).
std::string lastStep(std::string_view path);

// The entries of pane in row order: the up row first when Path is not empty.
std::vector<node::FileEntry> rowEntries(const node::Pane& pane);

// The table rows of pane.
std::vector<fileRow> filesRows(const node::Pane& pane);

// The pushed title of a side: title, a middle dot, and the pane's folder
// (or the top-level word).
std::string sideTitle(const std::string& title, const node::Pane& pane);

class filesWindow : public std::enable_shared_from_this<filesWindow> {
  public:
    // The pane controller's settings as the connection gives them.
    struct Reach {
        node::FilesDial Dial;
        std::string Name;
        bool Relayed = false;  // the host is reached through the relay
        // What Dial dials through; the window's close stops it. May be null.
        std::shared_ptr<node::Link> Dials;
    };

    // Builds the panel and the pane controller; ui may be null (then show, newFolder,
    // rename and remove do nothing). Held by a shared_ptr: the prompts'
    // callbacks keep the window alive until they are answered.
    filesWindow(std::shared_ptr<node::HostConn> conn, Reach reach, std::unique_ptr<filesUI> ui);
    // Closes, then waits for the pane controller's background work.
    ~filesWindow();
    filesWindow(const filesWindow&) = delete;
    filesWindow& operator=(const filesWindow&) = delete;

    // The window owns conn and closes it when replaced or closed.
    bool own = false;

    const std::shared_ptr<node::HostConn>& conn() const { return conn_; }
    // Ends every dial and file connection the window started, at once; the
    // operations under way fail. Any thread; again does nothing.
    void close();
    node::FilesPanes& panes() { return *panes_; }
    node::FilesPanel& panelForTests() { return *panel_; }

    // The panel's change hook: pushes each side whose pane changed, then the
    // note.
    void show();
    // Pushes one side when its pane changed since its last push.
    void showSide(bool remote, const std::string& title);

    // The table's selection as it now stands.
    void setSelection(bool remote, const std::vector<int>& rows);
    // The selected entries in selection order, up row and stale numbers left
    // out.
    std::vector<node::FileEntry> chosen(bool remote);
    // A double click: the up row goes to the parent, a folder is entered,
    // a file copied to the other side.
    void activate(bool remote, int row);
    void send();
    void recv();
    void newFolder(bool remote);
    void rename(bool remote);
    void remove(bool remote);
    void dropped(const std::vector<std::string>& paths);

  private:
    struct SideState {
        std::vector<int> sel;
        shownSide shown;
        std::set<std::string> picked;
        std::uint64_t pushed = 0;  // generation last pushed plus one; 0: never
    };

    std::shared_ptr<node::HostConn> conn_;
    std::shared_ptr<node::Link> dials_;
    std::unique_ptr<filesUI> ui_;
    std::mutex mu_;  // guards sides_
    std::array<SideState, 2> sides_;
    std::unique_ptr<node::FilesPanel> panel_;
    // Last: its background tasks use the panel and this window, so they are
    // joined before either goes.
    std::unique_ptr<node::FilesPanes> panes_;
};

// A window for conn (its file service, title and route) talking to ui.
std::shared_ptr<filesWindow> newFilesWindow(std::shared_ptr<node::HostConn> conn,
                                            std::unique_ptr<filesUI> ui);

}  // namespace app
