/*
 * Connects the one native files window with the filesWindow object that is current. Callbacks from
 * the window are passed to that object, and its pushes go back through nativeFiles, where a serial
 * number tells the current object from a replaced one. Prompts are kept in a table under a number
 * that the window hands back with its answer. Replaced objects and prompt callbacks are let go on
 * background tasks, which close() waits for.
 */
#include "app/files/filesbridge.h"

#include "lang/lang.h"
#include "node/dial/hostconn.h"

namespace app {

// filesUI over the native window for one window object. The native window
// has no notion of which object talks to it, so pushes of an object that is
// no longer current (its listings or copies may still finish) are dropped.
class FilesBridge::nativeFiles final : public filesUI {
  public:
    nativeFiles(FilesBridge& bridge, std::uint64_t serial) : bridge_(bridge), serial_(serial) {}

    void Ask(const node::AskWords& words, const std::string& initial, int stem, CheckFn check,
             DoneFn done) override {
        // Stored before the native call, since the window may answer at once and goFilesAnswer
        // must find the entry.
        const int n = bridge_.addAsk({std::move(check), std::move(done), {}});
        bridge_.native_->uiFilesAsk(n, words.Label, words.Hint, words.OK, lang::T("app.cancel"),
                                    initial, stem);
    }

    void Confirm(const node::AskWords& words, std::function<void()> yes) override {
        // Only yes is filled in: goFilesAnswer tells a confirmation from a prompt by the empty
        // done.
        const int n = bridge_.addAsk({{}, {}, std::move(yes)});
        bridge_.native_->uiFilesConfirm(n, words.Label, words.Hint, words.OK,
                                        lang::T("app.cancel"));
    }

    void Note(const std::string& text) override {
        if (bridge_.isCurrent(serial_)) bridge_.native_->uiFilesNote(text);
    }

    void Side(bool remote, const std::string& title, const std::vector<fileRow>& rows,
              const std::vector<int>& sel, bool scroll) override {
        if (!bridge_.isCurrent(serial_)) return;
        std::vector<std::string> names, sizes;
        std::vector<int> kinds;
        names.reserve(rows.size());
        sizes.reserve(rows.size());
        kinds.reserve(rows.size());
        for (const auto& r : rows) {
            names.push_back(r.Name);
            sizes.push_back(r.Size);
            // Up is tested first, so an up row that is also marked Dir still goes out as kRowUp.
            kinds.push_back(r.Up ? kRowUp : r.Dir ? kRowFolder : kRowFile);
        }
        bridge_.native_->uiFilesSide(remote ? 1 : 0, title, names, kinds, sizes, sel, scroll);
    }

  private:
    FilesBridge& bridge_;
    const std::uint64_t serial_;
};

FilesBridge::~FilesBridge() {
    close();
}

bool FilesBridge::isCurrent(std::uint64_t serial) const {
    std::lock_guard lock(filesMu_);
    return serial == currentSerial_;
}

// Callers release filesMu_ first: an object being closed may still push, and isCurrent takes that
// lock. A connection is closed here only when the window owns it; a borrowed one stays open for
// its other users.
void FilesBridge::retire(std::shared_ptr<filesWindow> w) {
    if (!w) return;
    w->close();
    if (w->own && w->conn()) w->conn()->Close();
    // Its pane controller joins its background work when it goes: not here.
    tasks_.Go([w = std::move(w)]() mutable { w.reset(); });
}

void FilesBridge::openFiles(std::shared_ptr<node::HostConn> conn, bool own) {
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(filesMu_);
        serial = ++lastSerial_;
    }
    // Read before conn is moved into the new window object.
    const std::string title = conn ? conn->Title() : std::string();
    auto w = newFilesWindow(std::move(conn), std::make_unique<nativeFiles>(*this, serial));
    w->own = own;
    std::shared_ptr<filesWindow> previous;
    {
        std::lock_guard lock(filesMu_);
        // Swapped together with the serial under one lock, so late pushes of the previous object
        // stop matching before it is retired.
        previous = std::exchange(current_, w);
        currentSerial_ = serial;
    }
    retire(std::move(previous));
    native_->uiFilesOpen({lang::T("files.title", title), lang::T("files.note.reading"),
                          lang::T("files.refresh"), lang::T("files.send"), lang::T("files.recv"),
                          lang::T("menu.quit"), lang::T("files.btn.mkdir"),
                          lang::T("files.btn.rename"), lang::T("files.btn.delete")});
    // Started last: uiFilesOpen empties both tables and queued work runs in call order, so the
    // first listings must be queued behind it.
    w->panes().Start();
}

void FilesBridge::runFilesWindow(std::shared_ptr<node::HostConn> conn) {
    openFiles(std::move(conn), true);
    native_->uiFilesLoop();
}

// The returned reference keeps the object alive through a callback even if another thread replaces
// it meanwhile.
std::shared_ptr<filesWindow> FilesBridge::filesSession() const {
    std::lock_guard lock(filesMu_);
    return current_;
}

int FilesBridge::addAsk(filesAsk ask) {
    std::lock_guard lock(asksMu_);
    const std::int64_t n = ++lastAsk_;
    asks_.emplace(n, std::move(ask));
    return static_cast<int>(n);
}

// With remove the entry is taken out, so a second answer to the same number finds nothing. Without
// it a copy is returned, and the caller runs the check outside asksMu_.
std::optional<filesAsk> FilesBridge::peekAsk(int n, bool remove) {
    std::lock_guard lock(asksMu_);
    auto it = asks_.find(n);
    if (it == asks_.end()) return std::nullopt;
    if (!remove) return it->second;
    filesAsk a = std::move(it->second);
    asks_.erase(it);
    return a;
}

// Unlike goFilesClosed, this waits for the tasks: retired objects hold a reference to this bridge
// and must be gone before it is destroyed. A repeated call finds no current object and just waits.
void FilesBridge::close() {
    std::shared_ptr<filesWindow> w;
    {
        std::lock_guard lock(filesMu_);
        w = std::exchange(current_, nullptr);
        currentSerial_ = 0;
    }
    retire(std::move(w));
    tasks_.Wait();
}

std::optional<std::string> FilesBridge::goFilesCheck(int ask, const std::string& text) {
    auto a = peekAsk(ask, false);
    // An unknown number or an ask without a check accepts the text.
    if (!a || !a->check) return std::nullopt;
    if (auto st = a->check(text); !st) return st.error().Message();
    return std::nullopt;
}

void FilesBridge::goFilesAnswer(int ask, bool confirmed, const std::string& text) {
    auto a = peekAsk(ask, true);
    if (!a) return;
    // The prompt's callbacks may hold the last reference to a replaced
    // window object: they are run, or let go, on a task.
    tasks_.Go([a = std::move(*a), confirmed, text]() mutable {
        if (confirmed) {
            if (a.done) {
                a.done(text);
            } else if (a.yes) {
                a.yes();
            }
        }
        // Releases the callbacks here on the task, also after a cancel, when none of them was run.
        a = {};
    });
}

void FilesBridge::goFilesSelect(int side, const std::vector<int>& rows) {
    if (auto w = filesSession()) w->setSelection(side != 0, rows);
}

void FilesBridge::goFilesActivate(int side, int row) {
    if (auto w = filesSession()) w->activate(side != 0, row);
}

void FilesBridge::goFilesSend() {
    if (auto w = filesSession()) w->send();
}

void FilesBridge::goFilesRecv() {
    if (auto w = filesSession()) w->recv();
}

void FilesBridge::goFilesRefresh() {
    if (auto w = filesSession()) w->panes().RefreshBoth();
}

void FilesBridge::goFilesNewFolder(int side) {
    if (auto w = filesSession()) w->newFolder(side != 0);
}

void FilesBridge::goFilesRename(int side) {
    if (auto w = filesSession()) w->rename(side != 0);
}

void FilesBridge::goFilesDelete(int side) {
    if (auto w = filesSession()) w->remove(side != 0);
}

void FilesBridge::goFilesDrop(const std::vector<std::string>& paths) {
    auto w = filesSession();
    if (!w || paths.empty()) return;
    std::vector<std::string> kept;
    // Empty paths are left out: {"", "/a"} becomes {"/a"}.
    for (const auto& p : paths) {
        if (!p.empty()) kept.push_back(p);
    }
    w->dropped(kept);
}

// Runs on the main thread, so the object is handed to retire without waiting for its background
// work. With the serial at 0, its late pushes are dropped.
void FilesBridge::goFilesClosed() {
    std::shared_ptr<filesWindow> w;
    {
        std::lock_guard lock(filesMu_);
        w = std::exchange(current_, nullptr);
        currentSerial_ = 0;
    }
    retire(std::move(w));
}

}  // namespace app
