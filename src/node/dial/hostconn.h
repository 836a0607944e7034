// The viewer's session to one host: the command connection with its
// outgoing feed of command lines and its incoming notice lines, and what is
// needed to open further connections to the same host (screen stream, files,
// sound) without asking anything again: the route, the device ID the first
// handshake proved, the number and the accepted password.
//
// Every connection goes through a Link. The command connection and its
// reconnections go through the link the session was dialled with, which
// Close stops; every other connection goes through the link its caller
// gives, the one owned by the window whose closing must end it.
//
// Threads: one notice thread runs Listen; any thread posts commands, which
// the feed (CmdFeed) writes from a send thread of its own; any thread opens
// further services.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/net.h"
#include "node/book/sections.h"
#include "node/cmd/feed.h"
#include "node/cmd/notice.h"
#include "node/dial/link.h"
#include "node/services.h"
#include "node/sharedenv.h"
#include "proto/discover.h"

namespace node {

struct DialOptions {
    // The settings and catalogue the viewer shares with the host: the relay
    // for a computer reached through it is read there at each dial, so a
    // relay saved in Settings is the next dial's. Null: no relay, and the
    // built-in texts.
    std::shared_ptr<SharedEnv> Shared{};
    // Where the host's services listen.
    ServicePorts Ports{};
    // The limits of every dial to the host; a direct connect waits 8 s.
    LinkTimes Times{.Dial = std::chrono::seconds(8)};
    // Computers on the LAN that answer to a number; the default asks LAN
    // discovery for at most 2 s.
    std::function<std::vector<proto::Discovered>(std::int64_t number)> NumberOnLAN{};
    // What the viewer's handshakes remember (its context's); null: nothing.
    std::shared_ptr<proto::KeyMemory> Keys{};
};

class HostConn;

// Opens further authenticated connections to the host a session reached:
// what the file client, the sound link and the clipboard need of it.
class HostDialer {
  public:
    virtual ~HostDialer() = default;
    // A new authenticated connection to service through link; the caller
    // closes it.
    virtual base::Result<std::unique_ptr<base::Conn>> OpenService(Link& link,
                                                                  HostService service) const = 0;
};

// One connection to service per call through link, for as long as the
// session behind dialer lives; once it is gone every call fails with gone.
// The file client's dial (FilesClient::Dial).
std::function<base::Result<std::unique_ptr<base::Conn>>()> DialWhileOpen(
    std::weak_ptr<const HostDialer> dialer, std::shared_ptr<Link> link, HostService service,
    std::string gone);

struct Dialled {
    std::unique_ptr<HostConn> C;  // null on failure
    std::string Caption;          // how the route is described; empty without a route
    std::optional<base::Error> Err;
};

// Chooses the route to entry (searching the LAN for its number when nothing
// else is known), opens the command connection and runs the handshake. A
// handshake error comes back unchanged, refusal code included. Blocks.
// It dials through link (a new one with o.Times and o.Keys when null), whose
// Stop ends the dial at once; the session made keeps the link for its command
// connection.
Dialled DialEntry(ListEntry entry, const std::string& password, const DialOptions& o = {},
                  std::shared_ptr<Link> link = nullptr);

class HostConn final : public HostDialer {
    // Only DialEntry and the tests' factory make sessions: they alone can
    // name the key, and explicit keeps a bare {} from standing in for it.
    struct Key {
        explicit Key() = default;
    };

  public:
    // A session over a command connection already authenticated through
    // cmdLink (never null), which the session keeps for its reconnections.
    HostConn(Key, LinkRoute route, std::string addr, std::string id, std::int64_t number,
             std::string name, std::string password, std::shared_ptr<base::Conn> cmd,
             LinkTimes times, std::shared_ptr<proto::KeyMemory> keys,
             std::shared_ptr<Link> cmdLink);
    ~HostConn() override;  // Close, if not done yet
    HostConn(const HostConn&) = delete;
    HostConn& operator=(const HostConn&) = delete;

    // How the host is reached (its ID the one the handshake proved); never
    // changes.
    const LinkRoute& Route() const { return route_; }
    // The host is reached through the relay.
    bool Relayed() const { return route_.Relayed(); }
    // The limits of the session's dials: the links of the windows that use it
    // are made with them.
    const LinkTimes& Times() const { return times_; }
    // What the viewer's handshakes remember: the links of the windows that
    // use the session share it.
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

    // See HostDialer; the screen stream, the file service and the rest.
    base::Result<std::unique_ptr<base::Conn>> OpenService(Link& link,
                                                          HostService service) const override;
    // Opens new authenticated connections to service through link, again
    // and again; it keeps copies of what it needs, so it may outlive the
    // session (the sound link's dial).
    std::function<base::Result<std::unique_ptr<base::Conn>>()> Dialer(std::shared_ptr<Link> link,
                                                                      HostService service) const;

    // Reads notice lines of the command connection current at the call and
    // calls handler for each on the caller's thread; returns the read error.
    // Blank lines and lines that are not a notice are skipped; a line over
    // kMaxNoticeLine ends it.
    base::Status Listen(const std::function<void(const Notice&)>& handler);

    // Sends what is queued (waiting at most 3 s for it), then closes the
    // command connection and stops its link, which ends a reconnection under
    // way. Never fails; later calls do nothing.
    void Close();

    // The feed (CmdFeed). Posts return at once and never report
    // failure: while the feed is closing, closed or broken they are dropped.
    void postMove(double fx, double fy, int mon) { feed_.PostMove(fx, fy, mon); }
    void postEvent(const CmdRecord& rec, bool wheel = false, int clicks = 0) {
        feed_.PostEvent(rec, wheel, clicks);
    }
    // Encodes and writes rec at once, past the queue; for callers that run
    // no feed.
    base::Status send(const CmdRecord& rec) { return feed_.Send(rec); }
    // A new command connection after a loss; the queue starts empty. Refused
    // with "окно закрывается" while the session closes or once it has closed.
    base::Status Reconnect();

  private:
    friend Dialled DialEntry(ListEntry, const std::string&, const DialOptions&,
                             std::shared_ptr<Link>);
    // Tests and benchmarks make sessions over connections of their own
    // (support/hostconn.h).
    friend struct HostConnForTests;

    // The route with the host's ID and its number as now known.
    LinkRoute dialRoute() const;

    LinkRoute route_;
    std::string addr_, id_, password_;
    LinkTimes times_;
    std::shared_ptr<proto::KeyMemory> keys_;
    // The command connection's link; never null.
    std::shared_ptr<Link> cmdLink_;

    mutable std::mutex infoMu_;  // guards number_ and name_
    std::int64_t number_ = 0;
    std::string name_;

    CmdFeed feed_;  // holds the command connection
};

}  // namespace node
