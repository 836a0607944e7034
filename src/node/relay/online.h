// Asking the relay which known computers are registered with it now.
#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "node/hostenv.h"

namespace node {

inline constexpr std::size_t kMaxOnlineCheck = 200;

// The longest answer line read. The answer lists every computer asked about
// with its name, so it outgrows the relay's ordinary line cap: 200 names of a
// few KiB each still fit.
inline constexpr std::size_t kMaxOnlineAnswer = 1024 * 1024;

// Asks the relay env names. Sends this host's own device ID (when env has an
// identity) and the given IDs, without empty ones or repeats, at most 200 in
// all, and returns the IDs the relay reports online, never this host's own.
// The answer about this host refreshes env's MyNumber. Any failure gives an
// empty set; limit bounds the connect and, separately, the exchange.
std::set<std::string> RelayOnline(HostEnv& env, const std::vector<std::string>& ids,
                                  std::chrono::nanoseconds limit = std::chrono::seconds(5));

}  // namespace node
