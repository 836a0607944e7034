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

inline constexpr std::string_view kRelayRoute = "relay://";

// The relay channel of a service port: 8890 "screen", 8891 "files", 8892
// "audio", every other port "cmd".
std::string_view RelayServiceFor(int port);

struct Route {
    std::string Addr{};     // "relay://", or host:port of the command service
    std::string Caption{};  // how the route is described to the user
    bool operator==(const Route&) const = default;
};

// The LAN address when the computer is on the LAN, else its last address,
// else the relay when it has an ID or number and relay is not empty; both
// fields empty when there is no way.
Route RemoteAddress(const ListEntry& e, std::string_view relay);

// The entry with the first matching discovery result merged in (by ID, by
// number, or by LAN address). A computer known only by its number is taken
// from the LAN only when it asks for a password. found absent: no discovery
// ran, so the entry is not marked checked.
ListEntry WithLAN(const std::optional<std::vector<proto::Discovered>>& found, ListEntry e);

}  // namespace node
