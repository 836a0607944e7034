// LAN discovery: a viewer broadcasts a fixed request to UDP port 8888 and
// every host running the discovery service answers with one JSON datagram
// describing itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace proto {

inline constexpr std::string_view kDiscoverRequest = "ZELMORAN_DISCOVER";
inline constexpr std::string_view kDiscoverApp = "ZELMORAN_HERE";
inline constexpr int kDiscoverPort = 8888;
inline constexpr std::size_t kDiscoverReplyMax = 256;

// The host's answer; keys on the wire in this order, "num" only when not 0.
struct DiscoverReply {
    std::string App{};     // "app"
    std::string ID{};      // "id"
    std::string Name{};    // "name"
    std::string Host{};    // "host"
    int Port = 0;          // "port"
    bool Auth = false;     // "auth"
    int Ver = 0;           // "ver"
    std::int64_t Num = 0;  // "num"
};

// One host found on the LAN.
struct Discovered {
    std::string ID{};
    std::string Name{};  // the reply's name, or its host name when that is empty
    std::string Host{};
    std::string Addr{};  // the IP the reply came from, without port
    bool Auth = false;
    std::int64_t Num = 0;

    bool operator==(const Discovered&) const = default;
};

}  // namespace proto

namespace proto {

// Decodes a reply datagram; fails unless it is a JSON object of the reply's
// types with "app" ZELMORAN_HERE and a non-empty "id".
base::Result<DiscoverReply> DecodeDiscoverReply(std::string_view datagram);
// The request check: the datagram, trimmed of spaces, tabs, CR and LF, is
// exactly the request.
bool IsDiscoverRequest(std::string_view datagram);

struct DiscoverOptions {
    int Port = kDiscoverPort;              // where hosts listen
    std::chrono::milliseconds Every{400};  // between request bursts
};

// Broadcasts requests to Port of every broadcast address and 255.255.255.255
// for d and returns the hosts that answered, one per ID (the later reply
// wins), in no particular order. Nothing when no socket could be opened.
std::vector<Discovered> DiscoverPeers(std::chrono::nanoseconds d, const DiscoverOptions& o = {});
// As DiscoverPeers, but returns as soon as a reply carries number (when it
// is not 0), with the results so far.
std::vector<Discovered> DiscoverPeerNumber(std::chrono::nanoseconds d, std::int64_t number,
                                           const DiscoverOptions& o = {});
// The worker: stop, when given, is asked about each new result.
std::vector<Discovered> discoverPeers(std::chrono::nanoseconds d,
                                      const std::function<bool(const Discovered&)>& stop,
                                      const DiscoverOptions& o = {});

// One IPv4 address of an interface that is up and not loopback, with its
// netmask, both in host byte order.
struct Ipv4Net {
    std::uint32_t Addr = 0;
    std::uint32_t Mask = 0;
    bool PointToPoint = false;

    // The directed broadcast address, dotted.
    std::string Broadcast() const;
};

// Every such address, in the order the system lists them; empty when the
// interfaces cannot be listed.
std::vector<Ipv4Net> Ipv4Nets();

// The directed broadcast address of every IPv4 address (not link-local) of
// every interface that is up and not loopback; empty when the interfaces
// cannot be listed.
std::vector<std::string> BroadcastAddrs();

}  // namespace proto
