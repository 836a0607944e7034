// The connect flow behind the main window: dial the chosen computer, ask for
// a password for as long as the host wants one, keep the password when the
// user asks for that, record the computer in the address book, then show the
// connection and report in the main window's status line.
//
// Threads: connectFromMain and dialAsking run on the attempt's own thread
// (the main window's background task), never on the main thread: dialling
// blocks, and the prompts wait for the main thread to show them.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "app/text/dialogs.h"
#include "base/mainthread.h"
#include "node/book/peers.h"
#include "node/book/sections.h"
#include "node/dial/hostconn.h"
#include "node/dial/link.h"
#include "node/tasks.h"

namespace app {

class MainSink;

// Dials entry with password (DialEntry in the program).
using DialFn =
    std::function<node::Dialled(const node::ListEntry& entry, const std::string& password)>;
// The password prompt: title, note, the password last tried, shown in the
// field; the "remember" box starts ticked.
using AskPasswordFn = std::function<PasswordAnswer(
    const std::string& title, const std::string& note, const std::string& current)>;

// Where an attempt leaves its traces.
struct AttemptDeps {
    std::shared_ptr<node::Book> Book;
    // The main window's status line; may be empty.
    std::function<void(const std::string& text)> Status;
    // The modal error: title and text; may be empty.
    std::function<void(const std::string& title, const std::string& text)> SayError;
    // Learns the network-card address of the host at ip for Wake-on-LAN, off
    // the caller's thread; may be empty.
    std::function<void(const std::string& id, const std::string& ip)> LearnMAC;
    // Whether the attempt was ended from outside (the flow stopped its
    // dial): its failure is then only logged. May be empty.
    std::function<bool()> Ended;
};

// Dials entry with its saved password, then, while the host refuses the
// password ("need-password", "bad-password"), asks for one and dials again;
// the prompt shows the password last tried. A password from a prompt with
// "remember" ticked is stored at once under the entry's ID when it has one
// (before it is tried), else under the ID the connection proves once it
// succeeds; an unticked one is never stored. On success the computer is
// recorded in the book. A cancelled prompt says so in the status line; any
// other failure goes to the status line and the error dialog, unless the
// attempt was ended from outside. Null unless connected.
std::unique_ptr<node::HostConn> dialAsking(const DialFn& dial, const AskPasswordFn& ask,
                                           const node::ListEntry& entry, const AttemptDeps& deps);

// The main window's warning: empty while a connection password is set.
std::string serverWarning(bool passwordSet);

// The main window's connect hook.
class ConnectFlow {
  public:
    struct Deps {
        std::shared_ptr<node::Book> Book;
        node::DialOptions Dial{};
        NativeDialogs* Native = nullptr;  // outlives the flow
        MainSink* Sink = nullptr;         // the status line; outlives the flow
        // The main thread, where windows open; outlives the flow.
        base::MainThread* Main = nullptr;
        // Opens the remote-control window for c with the window title, on
        // the main thread, replacing the one open. Unset: the connection is
        // kept without a window.
        std::function<void(std::shared_ptr<node::HostConn> c, const std::string& title)> OpenRemote;
        // Opens the files window for c, which it then owns, on the main
        // thread, replacing the one open. Unset: the files window is not
        // available and c is closed.
        std::function<void(std::shared_ptr<node::HostConn> c)> OpenFiles;
    };

    explicit ConnectFlow(Deps d);
    // Joins the address learners and closes the connection kept.
    ~ConnectFlow();
    ConnectFlow(const ConnectFlow&) = delete;
    ConnectFlow& operator=(const ConnectFlow&) = delete;

    // Dials entry (asking for passwords) and shows the connection. Blocks;
    // never on the main thread.
    void connectFromMain(const node::ListEntry& entry, bool files);

    // Opens the remote-control window for c on the main thread, waits until
    // it is open, then says in the status line what it controls. Without a
    // window to open, the main thread keeps c (until the next one replaces
    // it or the flow ends) and the status line says it is connected.
    void showRemote(std::unique_ptr<node::HostConn> c);
    // Opens the files window for c on the main thread, waits until it is
    // open, then says so in the status line. Without a files window to open
    // the status line says that and c is closed.
    void showFiles(std::unique_ptr<node::HostConn> c);

    // The main event loop has ended: every dial under way ends at once, and
    // no attempt waits for the main thread from now on. Any thread.
    void loopEnded();

  private:
    void status(const std::string& text) const;
    // Runs fn on the main thread and waits for it; false when the loop
    // ended first.
    bool onMainAndWait(const std::function<void()>& fn);
    // Stops every attempt's dial; the attempts then fail quietly.
    void stopDials();

    // The links of the attempts dialling now; an attempt's link goes with
    // its connection once it has one.
    std::mutex dialsMu_;
    std::set<std::shared_ptr<node::Link>> dials_;
    bool dialsStopped_ = false;

    const Deps d_;
    Dialogs dialogs_;
    std::mutex mu_;  // guards kept_; main thread
    std::shared_ptr<node::HostConn> kept_;
    node::TaskGroup learners_;  // last: joined before the fields above go
};

}  // namespace app
