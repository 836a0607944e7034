// The viewer session behind one remote-control window: it joins the parts
// that keep the screen stream open (streamKeeper), restore a lost command
// connection (reconnector), keep the status line (remoteStatus), remember
// the view per computer (viewMemory) and exchange the clipboard
// (node::ViewerClip) to the window boundary, and switches sound and system
// keys.
//
// Threads: the session owns every thread it runs (its four loops, savers,
// clipboard actions, its timer thread) and joins them in its destructor.
// Operations marked "main thread" are quick and only take the parts' locks;
// the others may block on the network or the address book and belong on a
// thread of the window's choosing. No lock of the session or its parts is
// held while the session calls the connection, the window, the address book
// or the sound link.
//
// A screenUI handed to any operation must stay usable until the session is
// destroyed: timed notes clear themselves through it later.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/remote/reconnector.h"
#include "app/remote/remotestatus.h"
#include "app/remote/screenui.h"
#include "app/remote/streamkeeper.h"
#include "app/remote/viewmemory.h"
#include "base/done.h"
#include "base/error.h"
#include "base/timers.h"
#include "node/book/peers.h"
#include "node/clip/viewerside.h"
#include "node/clock.h"
#include "node/cmd/notice.h"
#include "node/tasks.h"
#include "view/viewport.h"

// node::Link, node::StreamHdr, view::Screen and node::HostConn are declared by the
// stream keeper's header.
namespace node {
class Board;
class FilesClient;
class SessionSound;
class SharedEnv;
}  // namespace node

namespace app {

// Every wait the session makes; tests shorten them or drive them by a fake
// clock and timers on a clock of the test's.
struct RemoteTimes {
    std::chrono::nanoseconds KeepAliveEvery = std::chrono::seconds(8);
    std::chrono::nanoseconds StreamRetry = std::chrono::seconds(1);       // after a broken stream
    std::chrono::nanoseconds RetryStep = std::chrono::seconds(1);         // back-off unit
    int RetryMaxSteps = 5;                                                // back-off cap in units
    std::chrono::nanoseconds RetryPoll = std::chrono::milliseconds(200);  // close is seen this soon
    std::chrono::nanoseconds NoteFor = std::chrono::seconds(5);           // timed status notes
    std::chrono::nanoseconds PlaceSaveDelay = std::chrono::seconds(1);    // window frame at rest
};

struct RemoteOptions {
    RemoteTimes Times{};
    // The clock the power decisions and the retry deadlines read.
    node::Clock Now = node::SteadyNow;
    // Sleeps the calling thread; the default is std::this_thread::sleep_for.
    std::function<void(std::chrono::nanoseconds)> Sleep{};
    // The timers behind timed notes and the delayed place save; null: timers
    // of the session's own, which drop what is pending at their end.
    std::shared_ptr<base::Timers> Timers{};
    // The address book (the viewer context's); null: an empty, never-writing
    // one of the session's own.
    std::shared_ptr<node::Book> Book{};
    // Null: no sound, so switching sound on says that sound is unsupported.
    std::shared_ptr<node::SessionSound> Sound{};
    // The local clipboard; null: no clipboard loop, and clipboard notices are
    // logged and dropped. Env (for the image limit) must be set with it and
    // outlive the session.
    std::shared_ptr<node::Board> Board{};
    node::SharedEnv* Env = nullptr;
    // The timer that removes the folders of files fetched through the
    // clipboard, a while after their last paste. The process's keeps them
    // past the window's close, as a program may still be copying from
    // them; null: one of the session's own, whose end removes them at once.
    std::shared_ptr<base::Timers> ClipRemovals{};
};

// Button titles.
std::string soundTitle(bool muted);
std::string sysKeysTitle(bool on);

// What the window opens with.
struct RemoteView {
    std::int64_t Quality = kDefaultQuality;
    double Zoom = 0;
    bool Muted = false;
    bool SysKeys = true;
    std::optional<node::WinPlace> Win{};
};

class remote {
  public:
    ~remote();  // closes, then joins every thread of the session
    remote(const remote&) = delete;
    remote& operator=(const remote&) = delete;

    // The connection; never replaced, may be null.
    const std::shared_ptr<node::HostConn>& conn() const { return conn_; }
    // The restored or current view settings and window place.
    RemoteView view() const;

    // Starts the four loops (stream, notices, keep-alive, clipboard) on
    // threads of the session. ui must stay usable until the session is
    // destroyed. Call once, when the window is ready.
    void Start(std::shared_ptr<screenUI> ui);

    // The loops, each blocking until it ends; Start runs them.
    void streamLoop(screenUI& ui);
    void noticeLoop(screenUI& ui);
    void keepAlive();
    void clipLoop(const base::Done& stop);

    // Takes a stream header as the stream's header callback does.
    void gotHeaderForTests(screenUI& ui, const node::StreamHdr& h);
    // Whether the session is closing (parking does not count).
    bool done() const;
    // Waits before reconnect attempt n+1 (n failed so far); false when the
    // session began closing meanwhile.
    bool waitBeforeRetry(int n);
    // Gives up reconnecting for good: stream and sound stop, the note stays.
    void park(screenUI& ui);
    // Ends the session: stops every dial and stream it started, saves the
    // window place, stops sound, closes the connection and waits for running
    // saves. Main thread; a second call repeats the save and the stops.
    void close();

    // Notices and the status line.
    void notice(screenUI& ui, const node::Notice& n);
    void show(screenUI& ui);
    // Text and warning flag of the status line now.
    std::pair<std::string, bool> statusLineForTests() const;
    // A note shown for Times.NoteFor, and one that stays until replaced.
    void say(screenUI& ui, const std::string& text, bool warn);
    void setNote(screenUI& ui, const std::string& text, bool warn);

    // View controls.
    void chooseMonitor(std::int64_t index);              // own thread
    void chooseQuality(std::int64_t index);              // own thread
    void chooseZoom(screenUI& ui, std::int64_t index);   // main thread
    void zoomBy(screenUI& ui, int dir, int x, int y);    // main thread
    bool pan(int dx, int dy);                            // main thread; whether it moved
    view::Placement place(int w, int h);                 // main thread
    PointFraction fraction(int x, int y, int w, int h);  // main thread
    std::int64_t monitor() const;                        // main thread
    void resized(int w, int h);                          // main thread
    void settled(int w, int h);                          // own thread
    void toggleSysKeys(screenUI& ui);                    // own thread
    void sysKeysRefused(screenUI& ui);                   // own thread
    void toggleSound(screenUI& ui);                      // own thread
    void resumeSound();                                  // own thread
    void putClipImage(screenUI& ui);                     // own thread
    // Files copied here, as the clipboard loop's watcher reports them:
    // offered to the host when it takes files ("clipfiles"). Watcher thread.
    void offerClipFiles(const std::vector<std::string>& paths);
    // The host pastes offered files ("clipneed"): uploads them into the
    // folder it names and answers "clipdone". notice starts it on a thread
    // of the session for each such notice.
    void answerClipNeed(const node::Notice& need);
    // The file-client session of this host; null while closing, without a
    // connection, or when no file client exists.
    std::shared_ptr<node::FilesClient> filesSession();

    // View and window-place memory.
    void saveView();
    void rememberViewSoon();
    // The window's frame (top-left origin, y down) changed; written once it
    // has rested for Times.PlaceSaveDelay. Main thread.
    void rememberPlace(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h, bool full);
    void savePlace();
    void savePlaceSoon();

  private:
    friend std::shared_ptr<remote> newRemote(std::shared_ptr<node::HostConn>,
                                             std::shared_ptr<view::Screen>, std::string,
                                             std::int64_t, RemoteOptions);
    remote(std::shared_ptr<node::HostConn> conn, std::shared_ptr<view::Screen> scr,
           std::string title, std::int64_t mon, RemoteOptions o);

    base::Status startSound();  // needs a sound link in the options
    void stateNotice(screenUI& ui, const node::Notice& n);
    void restore();
    void sleep(std::chrono::nanoseconds d);

    const std::shared_ptr<node::HostConn> conn_;
    // Every dial of the session but the command connection's: closing stops
    // it, which ends the stream, the sound and file dials under way at once.
    std::shared_ptr<node::Link> link_;
    const std::string title_;
    const RemoteOptions opt_;
    std::shared_ptr<node::Book> book_;
    std::shared_ptr<base::Timers> timers_;
    base::Done stopped_;  // raised by close: the session is closing

    mutable std::mutex mu_;  // the two below
    bool muted_ = false;
    bool sysKeys_ = true;

    remoteStatus status_;
    reconnector reconnect_;
    streamKeeper stream_;
    viewMemory memory_;
    node::ViewerClip clip_;

    node::TaskGroup loops_;  // the four loops and the answers to "clipneed"
    std::shared_ptr<screenUI> ui_;
};

// A session for conn drawing into scr, starting with monitor mon; view
// settings and window place are restored from the address book entry of the
// connection's device ID. The note starts as "Connecting…".
std::shared_ptr<remote> newRemote(std::shared_ptr<node::HostConn> conn,
                                  std::shared_ptr<view::Screen> scr, std::string title,
                                  std::int64_t mon, RemoteOptions o = {});

}  // namespace app
