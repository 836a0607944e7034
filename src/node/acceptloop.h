// Shared rules of the services' accept loops and the peer-locality test.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/net.h"
#include "node/tasks.h"

namespace node {

inline constexpr int kAcceptFailLimit = 10;

// Counts one accept failure (failures is the loop's counter of failures in a
// row, reset by the loop after each success). Logs, pauses and answers true;
// the tenth failure in a row answers false and the service stops.
bool acceptAgain(const base::Error& err, int& failures, std::string_view name,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(200));

// Accepts connections until the listener is closed, serving each on a new
// thread of tasks. Nothing when the listener was closed, else the accept
// error, on which the command and screen services stop.
base::Status AcceptEach(base::TcpListener& ln, TaskGroup& tasks,
                        std::function<void(base::TcpConn& conn)> serve);

// Whether a peer is on the local network: never for relayed connections or
// an empty address; otherwise LocalHost of the address's host part.
bool LocalNetwork(std::string_view addr, bool relayed);

// True for loopback, private and link-local IP addresses; false for anything
// else, host names included.
bool LocalHost(std::string_view host);

}  // namespace node
