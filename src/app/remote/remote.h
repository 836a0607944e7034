// The viewer session behind one remote-control window: it keeps the screen
// stream open with the parameters the window and the quality preset ask for,
// restores a lost command connection with back-off, gives up for good once
// the host said it sleeps or shuts down, keeps one status line, and remembers
// quality, zoom, sound and window place per computer in the address book.
//
// Threads: the session owns every thread it runs (its four loops, savers,
// clipboard actions, its timer thread) and joins them in its destructor.
// Operations marked "main thread" are quick and only take the session lock;
// the others may block on the network or the address book and belong on a
// thread of the window's choosing. The session lock is never held while the
// session calls the connection, the window, the address book or the sound
// link.
//
// A screenUI handed to any operation must stay usable until the session is
// destroyed: timed notes clear themselves through it later.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/done.h"
#include "base/error.h"
#include "node/book/peers.h"
#include "node/clock.h"
#include "node/cmd/notice.h"
#include "node/cmd/powerwatch.h"
#include "node/tasks.h"
#include "node/viewport.h"

namespace node {
class Board;
class Link;
class ClipWatcher;
class FilesClient;
class HostEnv;
struct StreamHdr;
}  // namespace node

namespace view {
class Screen;
}

namespace app {

class Conn;
class remoteTimers;

// The window as the session sees it. Any thread may call; an implementation
// copies its arguments, hands the window work to the window thread and
// returns at once.
class screenUI {
  public:
    virtual ~screenUI() = default;
    // Forget held keys and buttons without sending any release (the command
    // connection they were pressed on is gone).
    virtual void ForgetHeld() = 0;
    // The monitor selector: one label per monitor plus "all screens", and
    // the selected entry.
    virtual void Monitors(const std::vector<std::string>& labels, std::int64_t selected) = 0;
    // Draw the picture again (zoom or pan changed, a new stream began).
    virtual void Redraw() = 0;
    // The sound button's title.
    virtual void Sound(const std::string& title) = 0;
    // The status line; warn shows it as a warning.
    virtual void Status(const std::string& text, bool warn) = 0;
    // The system-keys button's title and whether the window takes system
    // shortcuts for the host.
    virtual void SysKeys(const std::string& title, bool on) = 0;
    // The zoom pop-up's selected level (an index into node::zoomLevels).
    virtual void ZoomIndex(std::int64_t index) = 0;
};

// The viewer's one sound link (its context holds it): plays the host's sound over conn, dialling
// through link (the window's: its closing ends a dial under way).
class soundLink {
  public:
    virtual ~soundLink() = default;
    virtual base::Status Start(Conn& conn, std::shared_ptr<node::Link> link) = 0;
    virtual void Stop() = 0;
};

// The viewer's side of clipboard exchange beyond plain text: promises of the
// host's image and files on the local clipboard, and sending the local
// image. Calls come on threads of their own and may block.
class clipBridge {
  public:
    virtual ~clipBridge() = default;
    virtual void promiseImage(std::int64_t size) = 0;
    virtual void promiseFiles(const std::vector<node::PromisedFile>& files) = 0;
    // Sends the local clipboard image; the catalogue text to show.
    virtual std::string putImage() = 0;
};

// The file client of the session's host, made on demand; null when
// none can be made.
using FilesSource = std::function<std::shared_ptr<node::FilesClient>()>;

// Every wait the session makes; tests shorten them or drive them by a fake
// clock and fake timers.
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
    // The timers behind timed notes and the delayed place save; null: a
    // timer thread of the session's own.
    std::shared_ptr<remoteTimers> Timers{};
    // The address book (the viewer context's); null: an empty, never-writing
    // one of the session's own.
    std::shared_ptr<node::Book> Book{};
    // Null: no sound, so switching sound on fails with a note.
    std::shared_ptr<soundLink> Sound{};
    // The local clipboard; null: no clipboard loop, and clipboard notices are
    // logged and dropped. Env (for the image limit) must be set with it and
    // outlive the session.
    std::shared_ptr<node::Board> Board{};
    node::HostEnv* Env = nullptr;
    // Makes the clipboard bridge over Board; empty or giving null: none.
    std::function<std::unique_ptr<clipBridge>(std::shared_ptr<node::Board>, FilesSource)>
        MakeClip{};
};

// One quality preset. W is 0 in the table and filled in by wantQuality.
struct QualityPreset {
    std::string_view Name;  // stored in the address book, matched exactly
    int Scale = 0;          // percent of the fitted width
    int Q = 0;              // JPEG quality
    int FPS = 0;
    int CPU = 0;  // percent of one core
    int W = 0;

    bool operator==(const QualityPreset&) const = default;
};

inline constexpr std::array<QualityPreset, 4> qualityPresets{{
    {"Экономно", 60, 55, 20, 40, 0},
    {"Обычно", 85, 70, 45, 80, 0},
    {"Чётко", 100, 82, 60, 90, 0},
    {"Максимум", 100, 92, 60, 100, 0},
}};
inline constexpr std::int64_t kDefaultQuality = 1;

// The stream parameters of preset quality for a fitted width fit (0 or less:
// not known yet, 1600 is assumed): on a LAN at full scale with JPEG quality
// at least 90; the width at least 320.
QualityPreset wantQuality(std::int64_t quality, bool lan, int fit);

// Whether the host part of addr (host, host:port, [v6]:port) is a private,
// loopback or link-local address. Empty (through the relay) is not.
bool lanAddr(std::string_view addr);

// Button titles.
std::string soundTitle(bool muted);
std::string sysKeysTitle(bool on);

// Status texts for a host that went away (the session keeps trying) and for
// one given up on, by power reason.
std::string powerDownText(std::string_view why);
std::string powerParkedText(std::string_view why);
// "monitor 2 of 3", or "all screens at once" for mon outside 0..mons-1.
std::string monitorPhrase(std::int64_t mon, std::int64_t mons);

// What the window opens with.
struct RemoteView {
    std::int64_t Quality = kDefaultQuality;
    double Zoom = 0;
    bool Muted = false;
    bool SysKeys = true;
    std::optional<node::WinPlace> Win{};
};

struct PointFraction {
    double X = 0, Y = 0;
    bool Inside = false;
};

class remote {
  public:
    ~remote();  // closes, then joins every thread of the session
    remote(const remote&) = delete;
    remote& operator=(const remote&) = delete;

    const std::string& title() const { return title_; }
    // The connection; never replaced, may be null.
    const std::shared_ptr<Conn>& conn() const { return conn_; }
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

    // The stream client's header callback.
    void gotHeader(screenUI& ui, const node::StreamHdr& h);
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
    std::pair<std::string, bool> statusLine() const;
    // A note shown for Times.NoteFor, and one that stays until replaced.
    void say(screenUI& ui, const std::string& text, bool warn);
    void setNote(screenUI& ui, const std::string& text, bool warn);

    // View controls.
    void chooseMonitor(std::int64_t index);              // own thread
    void chooseQuality(std::int64_t index);              // own thread
    void chooseZoom(screenUI& ui, std::int64_t index);   // main thread
    void zoomBy(screenUI& ui, int dir, int x, int y);    // main thread
    bool pan(int dx, int dy);                            // main thread; whether it moved
    node::Placement place(int w, int h);                 // main thread
    PointFraction fraction(int x, int y, int w, int h);  // main thread
    std::int64_t monitor() const;                        // main thread
    void resized(int w, int h);                          // main thread
    void settled(int w, int h);                          // own thread
    void toggleSysKeys(screenUI& ui);                    // own thread
    void sysKeysRefused(screenUI& ui);                   // own thread
    void toggleSound(screenUI& ui);                      // own thread
    void resumeSound();                                  // own thread
    void putClipImage(screenUI& ui);                     // own thread
    // Files copied here, as the clipboard watcher reports them: offered to
    // the host when it takes files ("clipfiles"). Watcher thread.
    void offerClipFiles(const std::vector<std::string>& paths);
    // The host pastes offered files ("clipneed"): uploads them into the
    // folder it names and answers "clipdone". Own thread.
    void answerClipNeed(const node::Notice& need);
    // The file client of this host; null while closing, without a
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
    friend std::shared_ptr<remote> newRemote(std::shared_ptr<Conn>, std::shared_ptr<view::Screen>,
                                             std::string, std::int64_t, RemoteOptions);
    remote(std::shared_ptr<Conn> conn, std::shared_ptr<view::Screen> scr, std::string title,
           RemoteOptions o);

    QualityPreset wantQualityLocked() const;
    std::string describeLocked() const;
    std::string downTextLocked() const;
    base::Status startSound();
    void stateNotice(screenUI& ui, const node::Notice& n);
    void restoreFrom(const node::Peer& p);
    void sleep(std::chrono::nanoseconds d);

    const std::shared_ptr<Conn> conn_;
    // Every dial of the session but the command connection's: closing stops
    // it, which ends the stream, the sound and file dials under way at once.
    std::shared_ptr<node::Link> link_;
    const std::shared_ptr<view::Screen> scr_;
    const std::string title_;
    const RemoteOptions opt_;
    bool lan_ = false;
    std::shared_ptr<node::Book> book_;

    mutable std::mutex mu_;
    std::int64_t mon_ = 0;
    std::int64_t mons_ = 0;
    std::int64_t quality_ = kDefaultQuality;
    bool muted_ = false;
    bool sysKeys_ = true;
    bool blocked_ = false;
    node::Viewport vp_{};
    int picW_ = 0, picH_ = 0;
    int streamW_ = 0;
    int remoteW_ = 0, remoteH_ = 0;
    std::string note_;
    bool noteWarn_ = false;
    std::uint64_t noteGen_ = 0;
    bool closing_ = false;
    node::PowerWatch power_{};
    bool parked_ = false;
    bool clipIn_ = false;
    // The files offered to the host last: the offer id and the local paths,
    // by index. Each offer replaces the one before.
    struct viewerOffer {
        std::string id;
        std::vector<std::string> paths;
    };
    std::optional<viewerOffer> offer_;
    std::atomic<bool> clipInNoted_{false};  // the host takes no files: logged once
    node::WinPlace win_{};
    bool haveWin_ = false;
    std::uint64_t winTimer_ = 0;           // 0: no place save pending
    std::vector<std::uint64_t> timerIds_;  // every timer started, stopped at destruction

    base::Done stopped_;
    std::shared_ptr<node::Board> board_;
    std::unique_ptr<node::ClipWatcher> clipWatch_;
    std::unique_ptr<clipBridge> clip_;

    std::mutex saveMu_;  // orders this session's address-book writes
    std::shared_ptr<remoteTimers> timers_;
    node::TaskGroup savers_;  // savers; close waits for them
    node::TaskGroup tasks_;   // clipboard actions
    node::TaskGroup loops_;   // the four loops
    std::shared_ptr<screenUI> ui_;
};

// A session for conn drawing into scr, starting with monitor mon; view
// settings and window place are restored from the address book entry of the
// connection's device ID. The note starts as "Connecting…".
std::shared_ptr<remote> newRemote(std::shared_ptr<Conn> conn, std::shared_ptr<view::Screen> scr,
                                  std::string title, std::int64_t mon, RemoteOptions o = {});

}  // namespace app
