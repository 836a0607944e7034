// The viewer's way to a host service, the mirror of the service shell: it
// dials a route (the service's own address, or the relay asked for a host by
// device ID or number) for one channel, runs the viewer's side of the
// handshake and hands back the secure stream.
//
// Stop, from any thread, ends at once every dial, relay request and handshake
// in progress, closes every stream the link handed out, and makes every later
// Open fail: nothing the link started outlasts it by more than the return of
// a blocked call. The destructor stops too, so the link must outlive the use
// of its streams. The link starts no thread; Open blocks its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/net.h"
#include "node/relay/dial.h"
#include "node/services.h"
#include "proto/handshake.h"
#include "proto/secureconn.h"

namespace node {

// Where a host's services are reached: its address, or the relay asked for
// it by device ID or number. A value: the port of each service is chosen
// only when that service is dialled.
struct LinkRoute {
    // The host's address without a port: a direct connection. Empty: through
    // the relay.
    std::string Host{};
    // Where the host's services listen on Host.
    ServicePorts Ports{};
    // The relay as the settings hold it (see RelayAddr), for a relayed route.
    std::string Relay{};
    // The host's device ID: whom the relay joins us to, and the key the host
    // must prove on either route. Empty: any host (direct only).
    std::string ID{};
    // The host's relay number, when the ID is not known.
    std::int64_t Num = 0;

    bool Relayed() const { return Host.empty(); }
};

struct LinkTimes {
    std::chrono::nanoseconds Dial = std::chrono::seconds(10);  // a direct connect
    std::chrono::nanoseconds Handshake = proto::kHandshakeTimeout;
    RelayDialTimes Relay{};
};

// One secure stream to a host's service with the connection beneath it.
// Reading and writing go through the secure stream; everything else reaches
// the connection. Thread rules are base::Conn's.
class LinkConn final : public base::ForwardConn {
  public:
    LinkConn(std::unique_ptr<base::Conn> raw, std::unique_ptr<proto::SecureConn> secure,
             bool relayed, std::stop_token stop);

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
    base::Status Write(std::span<const std::uint8_t> buf) override;

    proto::SecureConn& Secure() { return *secure_; }
    // The connection goes through the relay.
    bool Relayed() const { return relayed_; }

  private:
    std::unique_ptr<proto::SecureConn> secure_;  // reads and writes through Inner()
    bool relayed_;
    // Closes the connection when the link stops; declared last, so it is
    // gone before the secure stream and the connection are.
    std::stop_callback<std::function<void()>> onStop_;
};

class Link {
  public:
    // keys: what the viewer's handshakes remember, shared by every link of
    // one viewer; null: each handshake computes everything afresh.
    explicit Link(LinkTimes times = {}, std::shared_ptr<proto::KeyMemory> keys = nullptr)
        : times_(times), keys_(std::move(keys)) {}
    ~Link() { Stop(); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    // Connects to service of the host on route, with password (may be
    // empty). The handshake asks the host to prove a password when the route
    // is relayed or byNumber is set (the host's ID was learnt only from a
    // LAN answer to its number, which anyone can give). Errors of the dial
    // come back unchanged; a handshake refusal carries its code. After Stop:
    // the error "отменено", tagged kClosed.
    base::Result<std::unique_ptr<LinkConn>> Open(const LinkRoute& route, HostService service,
                                                 std::string_view password, bool byNumber = false);

    bool Stopped() const { return stop_.stop_requested(); }

    // A link with this one's times and memory that stops when this one
    // does, while its own Stop ends only what it started: one stream of a
    // window, cut and opened again while the window's other links run on.
    std::shared_ptr<Link> Child() const;

    // Ends what is in progress and closes what was handed out (see above).
    void Stop() { stop_.request_stop(); }

  private:
    const LinkTimes times_;
    const std::shared_ptr<proto::KeyMemory> keys_;
    std::stop_source stop_;
    // A child's: stops it with its parent; declared last, so it is gone
    // before stop_ is.
    std::optional<std::stop_callback<std::function<void()>>> withParent_;
};

}  // namespace node
