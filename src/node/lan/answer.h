// The host side of LAN discovery: answers each request datagram with one
// reply describing this host, unicast to the request's source.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/clock.h"
#include "proto/discover.h"

namespace node {

// A fresh reply for each request; called on the service thread.
using ReplySource = std::function<proto::DiscoverReply()>;

struct PackedReply {
    std::string Data;
    bool Whole = true;  // nothing had to be shortened
};

// Encodes the reply within 256 bytes: the name falls back to the host name;
// when too long, the host name is dropped, then the name is cut to whole
// characters. Nothing when encoding fails.
std::optional<PackedReply> PackDiscoverReply(proto::DiscoverReply r);

// Serves requests on sock until it is closed (no error) or fails (that
// error). A peer flooding the LAN could flood the log, so lines about one
// source are written at most once a minute; its requests are still answered.
base::Status ServeDiscovery(base::UdpConn& sock, const ReplySource& reply,
                            const Clock& now = SteadyNow);

// The discovery service on its port, for host mode: ListenAndServe on one
// thread, Stop from any other.
class Discovery {
  public:
    explicit Discovery(ReplySource reply) : reply_(std::move(reply)) {}
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

    // Opens the port (waiting out a busy one) and serves until Stop (no
    // error) or until the socket fails (that error).
    base::Status ListenAndServe(
        const std::string& address = base::JoinHostPort("", proto::kDiscoverPort));
    // Ends ListenAndServe, also while it waits for the port; once.
    void Stop();

  private:
    ReplySource reply_;
    base::Done stop_;
    std::mutex mu_;
    base::UdpConn* sock_ = nullptr;  // while serving
};

// Which sources may be logged now: each at most once per minute, and no more
// than a bounded number of sources remembered at once.
class LogLimiter {
  public:
    bool Allow(const std::string& source, Time now);

  private:
    static constexpr std::size_t kMaxSources = 1024;
    std::map<std::string, Time> last_;
};

}  // namespace node
