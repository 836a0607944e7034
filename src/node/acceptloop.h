// Shared rules of the services' accept loops and the peer-locality test.
#pragma once

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace node {

inline constexpr int kAcceptFailLimit = 10;

// Counts one accept failure (failures is the loop's counter of failures in a
// row, reset by the loop after each success). Logs, pauses and answers true;
// the tenth failure in a row answers false and the service stops.
bool acceptAgain(const base::Error& err, int& failures, std::string_view name,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(200));

// Whether a peer is on the local network: never for relayed connections or
// an empty address; otherwise LocalHost of the address's host part.
bool LocalNetwork(std::string_view addr, bool relayed);

// True for loopback, private and link-local IP addresses; false for anything
// else, host names included.
bool LocalHost(std::string_view host);

}  // namespace node
