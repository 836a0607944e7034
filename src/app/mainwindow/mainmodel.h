// The computers list behind the main window: the address book, the last LAN
// discovery and the relay's last presence answer merged into rows, refreshed
// every 30 s and whenever the window is shown, and everything the user does
// in the window (open a row or a typed target, copy the own number, the row
// menu's actions).
//
// Threads: showKnown, rebuild, rowAt, activateRow, activateText, copyNumber,
// settings, menuFor and doMenu run on the main thread (the dialogs they open
// are modal there). Refreshes, relay checks, connects and wakes run on the
// model's own background tasks, which its destructor stops and joins.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mainwindow/rowtexts.h"
#include "base/done.h"
#include "base/error.h"
#include "node/book/peers.h"
#include "node/book/sections.h"
#include "node/tasks.h"
#include "proto/discover.h"

namespace app {

// The hooks start-up hands to the main window. Any of them may be empty: the
// model then says so in the status line (connect, settings) or does without
// (no number, no warning, nobody online).
struct mainOpts {
    bool Hidden = false;  // the login service: no window at start
    // Dials and opens the remote-control window, or the files window; blocks
    // until it is open or has failed, so it is never called on the main thread.
    std::function<void(const node::ListEntry& entry, bool files)> OnConnect;
    std::function<void()> OnSettings;  // main thread
    // The menu's setup assistant, and each showing of the window (which lets
    // the assistant open when it is due); main thread.
    std::function<void()> OnWizard;
    std::function<void()> OnOpened;
    std::function<std::int64_t()> Number;
    std::function<std::map<std::string, bool>(const std::vector<std::string>& ids)> Online;
    std::function<std::string()> Warning;
};

// Where the list goes: the window bridge, or a recorder in tests. Any thread
// may push; pushes from one thread arrive in order.
class MainSink {
  public:
    virtual ~MainSink() = default;
    virtual void pushRows(const std::vector<peerRow>& rows) = 0;
    virtual void pushStatus(const std::string& text) = 0;
    virtual void pushMine(const std::string& text) = 0;
    virtual void pushWarning(const std::string& text) = 0;
};

// The general clipboard, for plain text. Called on the main thread.
class TextBoard {
  public:
    virtual ~TextBoard() = default;
    virtual base::Status SetText(const std::string& text) = 0;
};

// The name prompt: title, text above the field, initial value; nothing when
// the user cancels. Modal, on the main thread.
using AskName = std::function<std::optional<std::string>(
    const std::string& title, const std::string& text, const std::string& initial)>;
// The confirmation: title, text, the confirming button's caption; true when
// confirmed. Modal, on the main thread.
using Confirm = std::function<bool(const std::string& title, const std::string& text,
                                   const std::string& button)>;

struct ModelDeps {
    // The address book (the viewer context's); null: an empty, never-writing one.
    std::shared_ptr<node::Book> Book;
    // LAN discovery for the given window (default: proto::DiscoverPeers).
    std::function<std::vector<proto::Discovered>(std::chrono::nanoseconds window)> Discover;
    std::function<std::string()> SelfID;  // this computer's device ID, "" while it has none
    std::function<WallTime()> Now = [] { return std::chrono::system_clock::now(); };
    std::function<base::Status(const base::Bytes& mac)> Wake;       // default: node::Wake
    std::shared_ptr<TextBoard> Board;                               // none: copying fails
    AskName askName;                                                // none: rename does nothing
    Confirm confirm;                                                // none: forget does nothing
    std::chrono::nanoseconds Every = std::chrono::seconds(30);      // between refreshes
    std::chrono::nanoseconds Window = std::chrono::seconds(2);      // discovery window
    std::chrono::nanoseconds AfterWake = std::chrono::seconds(30);  // wake → refresh
};

class mainModel {
  public:
    mainModel(mainOpts opts, ModelDeps deps, MainSink& sink);
    // Stops the loop and the wake waits, then joins every background task
    // (a refresh in progress finishes first).
    ~mainModel();
    mainModel(const mainModel&) = delete;
    mainModel& operator=(const mainModel&) = delete;

    // A refresh at once, then one every Every, on a background task.
    void startLoop();
    // Discovery and the relay check side by side, then the merged list is
    // published. Returns at once, publishing nothing, while another runs.
    void refresh();
    // refresh on a background task.
    void refreshLater();
    // Publishes the book alone: every row "checking", no LAN facts.
    void showKnown();
    // Publishes a fresh read of the book with the last refresh's facts.
    void rebuild();

    std::optional<peerRow> rowAt(int index) const;
    void activateRow(int index, bool files);
    // Shows and returns the status text: where it connects, or why the text
    // was refused.
    std::string activateText(std::string_view text, bool files);
    void connect(const node::ListEntry& entry, bool files);
    std::string copyNumber();
    void settings();

    std::vector<menuItem> menuFor(int index) const;
    void doMenu(int index, int action);
    void rename(const peerRow& row);
    void toggleFav(const peerRow& row);
    void wake(const peerRow& row);
    void forget(const peerRow& row);

    // Joins the background tasks started so far (tests; the loop never ends).
    void waitTasksForTests();

  private:
    // One refresh's relay check: made by whichever of the refresh and its
    // relay task comes to it first.
    struct relayCheck {
        std::vector<std::string> ids;  // the book's, in book order
        std::atomic<bool> taken{false};
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;  // answer is set
        std::map<std::string, bool> answer;
    };
    void ask(relayCheck& c);

    std::string selfID() const;
    std::int64_t number() const;
    // The book with these facts, into sections_, then published; pubMu_ held.
    void publishBook(const std::vector<proto::Discovered>& found,
                     const std::map<std::string, bool>& online, bool checked);
    // Makes spare_ the rows of these sections and publishes them; pubMu_ held.
    void publishRows(const std::vector<node::ListEntry>& favourites,
                     const std::vector<node::ListEntry>& others);
    // The pushes after a list has been published.
    void pushLines();

    const mainOpts opts_;
    const ModelDeps deps_;
    MainSink& sink_;

    // rows_, found_, online_ and checked_ change under both locks, so either
    // of them is enough to read them. pubMu_ makes publications one at a
    // time and guards the buffers they are built in; mu_ is held only
    // briefly, for the main thread's rowAt.
    std::mutex pubMu_;
    mutable std::mutex mu_;
    std::vector<peerRow> rows_;
    std::vector<proto::Discovered> found_;
    std::map<std::string, bool> online_;
    bool checked_ = false;
    // The list is rebuilt at every refresh: the sections and the rows are
    // written over the previous ones, whose storage they keep. spare_ holds
    // the list before the current one.
    node::Sections sections_;
    std::vector<peerRow> spare_;
    std::atomic<bool> busy_{false};

    base::Done stop_;
    node::TaskGroup tasks_;  // last: joined before the fields above go
};

}  // namespace app
