// The viewer's connection to one host: the command connection with its
// outgoing feed of command lines and its incoming notice lines, and what is
// needed to open further connections to the same host (screen stream, files)
// without asking anything again: the route, the device ID the first
// handshake proved, the number and the accepted password.
//
// Threads: one notice thread runs Listen; any thread posts commands; one send
// thread (started by the first post, joined by Close or the destructor)
// writes them; one stream thread runs Stream while any thread may StopStream.
// The feed's lock and the command-connection lock are never held together.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/cmdlines.h"
#include "app/notice.h"
#include "app/route.h"
#include "base/error.h"
#include "base/net.h"
#include "node/book/sections.h"
#include "node/screen/streamclient.h"

namespace view {
class Screen;
}

namespace app {

struct DialOptions {
    OpenOptions Open{};
    // Computers on the LAN that answer to a number; the default asks LAN
    // discovery for at most 2 s.
    std::function<std::vector<proto::Discovered>(std::int64_t number)> NumberOnLAN{};
};

class Conn;

struct Dialled {
    std::unique_ptr<Conn> C;  // null on failure
    std::string Caption;      // how the route is described; empty without a route
    std::optional<base::Error> Err;
};

// Chooses the route to entry (searching the LAN for its number when nothing
// else is known), opens the command connection and runs the handshake. A
// handshake error comes back unchanged, refusal code included. Blocks.
Dialled DialEntry(node::ListEntry entry, const std::string& password, const DialOptions& o = {});

class Conn {
  public:
    ~Conn();  // Close, if not done yet
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // "relay://" or host:port of the command service; never changes.
    const std::string& Route() const { return route_; }
    // The host's address when reached directly, else empty.
    const std::string& Addr() const { return addr_; }
    // The device ID the handshake proved.
    const std::string& ID() const { return id_; }
    std::int64_t Number() const;
    std::string Name() const;
    // The host may report its name and number later.
    void SetNumber(std::int64_t n);
    void SetName(std::string name);
    // Name, else the formatted number, else the address, else the ID.
    std::string Title() const;

    // A new authenticated connection to the host's file service; the caller
    // closes it.
    base::Result<std::unique_ptr<base::Conn>> FilesConn() const;
    // Opens new authenticated connections to the host's sound service, again
    // and again; it keeps copies of what it needs, so it may outlive the Conn.
    std::function<base::Result<std::unique_ptr<base::Conn>>()> SoundDialer() const;

    // Reads notice lines of the command connection current at the call and
    // calls handler for each on the caller's thread; returns the read error.
    // Blank lines and lines that are not a notice are skipped; a line over
    // kMaxNoticeLine ends it.
    base::Status Listen(const std::function<void(const Notice&)>& handler);

    // Opens the screen stream, sizes screen from the host's header, calls
    // onHeader (may be empty) once, and draws pictures until the stream ends;
    // returns why it ended. Blocks the caller's thread.
    base::Status Stream(view::Screen& screen,
                        const std::function<void(const node::StreamHdr&)>& onHeader,
                        const node::StreamOpts& o);
    // Cuts the stream currently open, if any; Stream then returns.
    void StopStream();

    // Sends what is queued (waiting at most 3 s for it), then closes the
    // command connection. Never fails; later calls do nothing.
    void Close();

    // The feed. Posts return at once and never report failure: while the
    // feed is closing, closed or broken they are dropped.
    void postMove(double fx, double fy, int mon);
    void postEvent(const CmdRecord& rec, bool wheel = false, int clicks = 0);
    void postClip(const std::string& text);
    // Encodes and writes rec at once, past the queue; for callers that run
    // no feed.
    base::Status send(const CmdRecord& rec);
    // A new command connection after a loss; the queue starts empty. Refused
    // with "окно закрывается" while the Conn closes.
    base::Status Reconnect();
    base::Status replaceCmd(std::shared_ptr<base::Conn> c);

    // The write of one line under the connection lock, with a 2 s deadline;
    // gives the connection written on.
    struct Written {
        std::shared_ptr<base::Conn> On;
        base::Status Result;
    };
    Written writeLine(const std::string& line);

    // For tests: a Conn over an already authenticated command connection.
    static std::unique_ptr<Conn> make(std::string route, std::string addr, std::string id,
                                      std::int64_t number, std::string name, std::string password,
                                      std::shared_ptr<base::Conn> cmd, OpenOptions open = {});

  private:
    Conn() = default;
    friend Dialled DialEntry(node::ListEntry, const std::string&, const DialOptions&);

    struct FeedItem {
        std::uint64_t seq = 0;
        CmdBufPtr buf;
        bool scroll = false;
        std::int64_t clicks = 0;
    };

    // Opens and authenticates a connection to the service at port.
    base::Result<std::unique_ptr<base::Conn>> openService(int port) const;
    std::shared_ptr<base::Conn> currentCmd();
    void startLocked();
    void dropQueueLocked();
    void sendLoop();

    std::string route_, addr_, id_, password_;
    OpenOptions open_;

    mutable std::mutex infoMu_;  // guards number_ and name_
    std::int64_t number_ = 0;
    std::string name_;

    std::mutex cmdMu_;  // guards cmd_ and serialises every write on it
    std::shared_ptr<base::Conn> cmd_;

    std::mutex feedMu_;  // guards the feed below
    std::condition_variable cond_;
    bool started_ = false;  // posted to at least once
    std::uint64_t seq_ = 0;
    CmdBufPtr move_;
    std::uint64_t moveSeq_ = 0;
    std::deque<FeedItem> fifo_;
    bool closing_ = false, closed_ = false, running_ = false;
    std::thread sender_;

    std::mutex streamMu_;
    std::shared_ptr<base::Conn> stream_;
};

}  // namespace app
