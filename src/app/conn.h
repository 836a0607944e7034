// The viewer's connection to one host: the command connection with its
// outgoing feed of command lines and its incoming notice lines, and what is
// needed to open further connections to the same host (screen stream, files)
// without asking anything again: the route, the device ID the first
// handshake proved, the number and the accepted password.
//
// Every connection goes through a node::Link. The command connection and its
// reconnections go through the link the Conn was dialled with, which Close
// stops; every other connection goes through the link its caller gives, the
// one owned by the window whose closing must end it.
//
// Threads: one notice thread runs Listen; any thread posts commands, which
// the feed (node::CmdFeed) writes from a send thread of its own; one stream
// thread runs Stream while any thread may StopStream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/route.h"
#include "base/error.h"
#include "base/net.h"
#include "node/book/sections.h"
#include "node/cmd/feed.h"
#include "node/cmd/notice.h"
#include "node/dial/link.h"
#include "node/screen/streamclient.h"
#include "node/services.h"

namespace view {
class Screen;
}

namespace app {

struct DialOptions {
    // The relay as the settings hold it; for a computer reached through it.
    std::string Relay{};
    // Where the host's services listen.
    node::ServicePorts Ports{};
    // The limits of every dial to the host; a direct connect waits 8 s.
    node::LinkTimes Times{.Dial = std::chrono::seconds(8)};
    // Computers on the LAN that answer to a number; the default asks LAN
    // discovery for at most 2 s.
    std::function<std::vector<proto::Discovered>(std::int64_t number)> NumberOnLAN{};
    // What the viewer's handshakes remember (its context's); null: nothing.
    std::shared_ptr<proto::KeyMemory> Keys{};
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
// It dials through link (a new one with o.Times and o.Keys when null), whose Stop ends
// the dial at once; the Conn made keeps the link for its command connection.
Dialled DialEntry(node::ListEntry entry, const std::string& password, const DialOptions& o = {},
                  std::shared_ptr<node::Link> link = nullptr);

class Conn {
  public:
    ~Conn();  // Close, if not done yet
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    // How the host is reached (its ID the one the handshake proved); never
    // changes.
    const node::LinkRoute& Route() const { return route_; }
    // The host is reached through the relay.
    bool Relayed() const { return route_.Relayed(); }
    // The limits of the Conn's dials: the links of the windows that use it
    // are made with them.
    const node::LinkTimes& Times() const { return times_; }
    // What the viewer's handshakes remember: the links of the windows that
    // use the Conn share it.
    const std::shared_ptr<proto::KeyMemory>& Keys() const { return keys_; }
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

    // A new authenticated connection to the host's file service through
    // link; the caller closes it.
    base::Result<std::unique_ptr<base::Conn>> FilesConn(node::Link& link) const;
    // Opens new authenticated connections to the host's sound service through
    // link, again and again; it keeps copies of what it needs, so it may
    // outlive the Conn.
    std::function<base::Result<std::unique_ptr<base::Conn>>()> SoundDialer(
        std::shared_ptr<node::Link> link) const;

    // Reads notice lines of the command connection current at the call and
    // calls handler for each on the caller's thread; returns the read error.
    // Blank lines and lines that are not a notice are skipped; a line over
    // node::kMaxNoticeLine ends it.
    base::Status Listen(const std::function<void(const node::Notice&)>& handler);

    // Opens the screen stream through link, sizes screen from the host's
    // header, calls onHeader (may be empty) once, and draws pictures until
    // the stream ends; returns why it ended. Blocks the caller's thread.
    base::Status Stream(node::Link& link, view::Screen& screen,
                        const std::function<void(const node::StreamHdr&)>& onHeader,
                        const node::StreamOpts& o);
    // Cuts the stream currently open, if any; Stream then returns.
    void StopStream();

    // Sends what is queued (waiting at most 3 s for it), then closes the
    // command connection and stops its link, which ends a reconnection under
    // way. Never fails; later calls do nothing.
    void Close();

    // The feed (node::CmdFeed). Posts return at once and never report
    // failure: while the feed is closing, closed or broken they are dropped.
    void postMove(double fx, double fy, int mon) { feed_.PostMove(fx, fy, mon); }
    void postEvent(const node::CmdRecord& rec, bool wheel = false, int clicks = 0) {
        feed_.PostEvent(rec, wheel, clicks);
    }
    void postClip(const std::string& text) { feed_.PostClip(text); }
    // Encodes and writes rec at once, past the queue; for callers that run
    // no feed.
    base::Status send(const node::CmdRecord& rec) { return feed_.Send(rec); }
    // A new command connection after a loss; the queue starts empty. Refused
    // with "окно закрывается" while the Conn closes or once it has closed.
    base::Status Reconnect();

    // For tests: a Conn over an already authenticated command connection.
    static std::unique_ptr<Conn> make(node::LinkRoute route, std::string addr, std::string id,
                                      std::int64_t number, std::string name, std::string password,
                                      std::shared_ptr<base::Conn> cmd,
                                      node::LinkTimes times = DialOptions{}.Times,
                                      std::shared_ptr<proto::KeyMemory> keys = nullptr);

  private:
    explicit Conn(std::shared_ptr<base::Conn> cmd) : feed_(std::move(cmd)) {}
    friend Dialled DialEntry(node::ListEntry, const std::string&, const DialOptions&,
                             std::shared_ptr<node::Link>);

    // Opens and authenticates a connection to service through link.
    base::Result<std::unique_ptr<base::Conn>> openService(node::Link& link,
                                                          node::HostService service) const;
    // The route with the host's ID and its number as now known.
    node::LinkRoute dialRoute() const;

    node::LinkRoute route_;
    std::string addr_, id_, password_;
    node::LinkTimes times_;
    std::shared_ptr<proto::KeyMemory> keys_;
    // The command connection's link; never null.
    std::shared_ptr<node::Link> cmdLink_;

    mutable std::mutex infoMu_;  // guards number_ and name_
    std::int64_t number_ = 0;
    std::string name_;

    node::CmdFeed feed_;  // holds the command connection

    std::mutex streamMu_;
    std::shared_ptr<base::Conn> stream_;
};

}  // namespace app
