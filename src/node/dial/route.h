// Which way a viewer reaches a host: on the LAN, at the last address, or
// through the relay; and the LAN facts merged into a list entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/book/sections.h"
#include "proto/discover.h"

namespace node {

struct Route {
    std::string Host{};     // the host's address, for a direct connection
    bool Relayed = false;   // through the relay
    std::string Caption{};  // how the route is described to the user
    bool Found() const { return Relayed || !Host.empty(); }
    bool operator==(const Route&) const = default;
};

// The LAN address when the computer is on the LAN, else its last address,
// else the relay when it has an ID or number and relay is not empty; nothing
// found when there is no way.
Route RemoteAddress(const ListEntry& e, std::string_view relay);

// The entry with the first matching discovery result merged in (by ID, by
// number, or by LAN address). A computer known only by its number is taken
// from the LAN only when it asks for a password. found absent: no discovery
// ran, so the entry is not marked checked.
ListEntry WithLAN(const std::optional<std::vector<proto::Discovered>>& found, ListEntry e);

// Whether the host part of addr (host, host:port, [v6]:port) is a private,
// loopback or link-local address. Empty (through the relay) is not.
bool LanAddr(std::string_view addr);

}  // namespace node
