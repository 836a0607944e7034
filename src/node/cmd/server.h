// The command service: the host's end of remote control. It accepts viewers
// on TCP port 8889 (and relayed "cmd" tunnels through ServeConn), runs the
// handshake, then one Session per connection that reads the viewer's command
// lines and executes them, pushes state, replies and notices back, watches
// the host's state and clipboard, and lets go of whatever the viewer held
// when it leaves.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/clock.h"
#include "node/cmd/clipside.h"
#include "node/cmd/inputctl.h"
#include "node/cmd/power.h"
#include "node/cmd/powerctl.h"
#include "node/cmd/proto.h"
#include "node/cmd/volumectl.h"
#include "node/displayctl.h"
#include "node/hostenv.h"
#include "node/service.h"
#include "node/services.h"
#include "node/tasks.h"

namespace node {

// Switches screen blanking on or off.
using Blank = std::function<base::Status(bool on)>;

// A back-end that can restart the machine besides the operations of Power.
using Restarter = node::Restarter;

// Waiting times of the service. The defaults are the ones to run with;
// tests shorten them.
struct CmdTimes {
    std::chrono::nanoseconds Read = std::chrono::seconds(60);        // silence that ends a session
    std::chrono::nanoseconds Write = std::chrono::seconds(15);       // a line's write time...
    std::chrono::nanoseconds WritePer32K = std::chrono::seconds(1);  // ...plus this per 32 KiB
    std::chrono::nanoseconds StatePoll = std::chrono::seconds(1);    // state watcher period
    std::chrono::nanoseconds KeyState = std::chrono::milliseconds(120);  // after a volume key
    std::chrono::nanoseconds Announce = std::chrono::milliseconds(300);  // power notice budget
    std::chrono::nanoseconds AnnounceSlack = std::chrono::milliseconds(20);
};

class Session;

// One per host process, on the host's context env (which must outlive it)
// and the service shell (service.h). Fill the fields before serving; an
// absent back-end makes the commands that need it refused. Serve,
// ListenAndServe and ServeConn may run on any threads; Stop closes their
// connections and waits until every one has returned.
class Commands {
  public:
    explicit Commands(HostEnv& env);
    Commands(const Commands&) = delete;
    Commands& operator=(const Commands&) = delete;
    ~Commands() { Stop(); }

    HostEnv& Env;
    std::shared_ptr<node::Input> Input;
    std::shared_ptr<node::Display> Display;
    std::shared_ptr<node::Mixer> Mixer;
    std::shared_ptr<node::Power> Power;  // may also be a Restarter
    node::Blank Blank;
    // The clipboard's side of each session; absent: no clipboard here.
    ClipSideMaker Clip;

    CmdTimes Times;
    Clock Now = SteadyNow;  // for the windows of power notices

    // The service shell, for dispatchers that hold services by channel.
    Service& Shell() { return svc; }

    // Listens on address (TCP over IPv4) and serves, through the shell.
    base::Status ListenAndServe(std::string_view address = ListenAddr(HostService::Cmd)) {
        return svc.ListenAndServe(address);
    }

    // Notes a power event (word from source "remote" or "local"), tells the
    // live sessions when it is news, and hangs them all up when hangUp.
    // Returns the number of sessions told.
    int AnnouncePower(std::string_view word, std::string_view source, bool hangUp);
    void ForgetPower() { power.Clear(); }

    // Closes the listener and every connection and joins the service's
    // threads. Serving calls that start afterwards return at once.
    void Stop();

  private:
    friend class Session;

    // One session and its log lines, over a connection whose handshake is
    // done.
    base::Status session(base::Conn& conn);

    std::mutex liveMu;
    std::set<std::shared_ptr<Session>> live;
    PowerNotices power;
    TaskGroup tasks;  // late power pushes
    // Last: destroyed (and so stopped) before what its sessions use.
    Service svc;
};

// A refusal log line shows at most this many bytes of a name the viewer sent
// (a key or command name may be megabytes long).
inline constexpr std::size_t kLoggedNameMax = 200;
// A session refuses at most this many distinct names once each, and logs
// those refusals; beyond them it refuses every time and logs nothing.
inline constexpr std::size_t kRefusedNamesMax = 256;

// One viewer's command session over an established secure stream.
class Session final : public PowerTarget,
                      public CmdPeer,
                      public std::enable_shared_from_this<Session> {
  public:
    Session(Commands& srv, base::Conn& conn);

    // The session itself: returns when the viewer's line stream ends (no
    // error for a clean end). Joins its own helper threads before returning.
    base::Status Run();
    // Writes one line, waiting for other writers as long as it takes; a
    // failed write closes the connection.
    void Push(StateMsg m) override;
    void Refuse(std::string_view text) override { refuse(text); }
    base::Status PushBy(const StateMsg& m, base::Deadline deadline) override;
    void HangUp() override;

    // Executes one command; runs on the session's reader thread only.
    void Do(const Cmd& c);
    // Lets go of every button and key the viewer held, and of blanking.
    void ReleaseHeld();

    // From now on the connection may go away: pushes write nothing. Run
    // does it as it ends.
    void detach();

  private:
    struct Snapshot {
        int level = 0;
        bool muted = false;
        bool answered = false;
        bool blocked = false;
        friend bool operator==(const Snapshot&, const Snapshot&) = default;
    };

    base::Status readLines();
    // Runs one of the session's helper threads; a fault in it ends the
    // session as one in the reader would.
    void helper(const std::function<void()>& fn);
    std::string encode(StateMsg m);
    base::Status write(const std::string& line, base::Deadline deadline);
    // Logs the refusal (logged, or text itself) and sends text to the viewer.
    void refuse(std::string_view text);
    void refuse(std::string_view text, std::string_view logged);
    // Refuses once per key and session, up to kRefusedNamesMax keys.
    void refuseOnce(std::string_view key, std::string_view text);
    void refuseOnce(std::string_view key, std::string_view text, std::string_view logged);
    void pushState();
    void pushState(const Snapshot& s);
    Snapshot stateNow();
    void watch(const base::Done& done);
    // The clipboard side, made on the first call; null without a clipboard.
    ClipSide* clipSide();

    bool inputPresent();
    void noteButton(node::Button b, bool down);
    void noteKey(const std::string& name, bool down);
    void key(const std::string& name);
    void unknownKey(const std::string& name);
    void cursor();
    void blank(bool on);
    void power(const std::string& k);
    void setVolume(std::int64_t v);
    void toggleMute();

    Commands& srv;
    std::mutex mu;         // held, heldKeys, blanked, refused
    std::timed_mutex wmu;  // one line at a time; detached for writers
    std::mutex lifeMu;     // detached for HangUp, which must not wait for a writer
    base::Conn& conn;
    bool detached = false;
    std::set<node::Button> held;
    std::set<std::string> heldKeys;
    bool blanked = false;
    std::set<std::string> refused;  // digests of the keys, so long names cost no more
    // Made on first use (Run uses it before starting any helper); absent
    // without a clipboard.
    std::unique_ptr<ClipSide> clip;
    bool clipMade = false;
    base::Done done;  // stops the watchers
    base::Done gone;  // the session has ended
    TaskGroup helpers;
};

}  // namespace node
