// Shared rules of the services' accept loops and the peer-locality test.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/tasks.h"

namespace node {

inline constexpr int kAcceptFailLimit = 10;

// Counts one accept failure (failures is the loop's counter of failures in a
// row, reset by the loop after each success). Logs, pauses until stop is
// raised or the pause ends, and answers true; the tenth failure in a row
// answers false and the service stops. A shortage of descriptors or memory
// (ScarceResource) is not counted: it heals as connections end, so the
// service pauses and tries again however long it lasts.
bool acceptAgain(const base::Error& err, int& failures, std::string_view name,
                 const base::Done& stop,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(200));

// Whether an accept failed for want of descriptors, buffers or memory.
bool ScarceResource(const base::Error& err);

// Accepts connections until the listener is closed, serving each on a new
// thread of tasks. A failed accept is retried after acceptAgain's pause;
// nothing is returned when the listener was closed, the accept error once
// acceptAgain gives up. name prefixes the log lines.
base::Status AcceptEach(base::TcpListener& ln, TaskGroup& tasks, std::string_view name,
                        const base::Done& stop,
                        const std::function<void(std::shared_ptr<base::TcpConn> conn)>& serve);

// Whether a peer is on the local network: never for relayed connections or
// an empty address; otherwise LocalHost of the address's host part.
bool LocalNetwork(std::string_view addr, bool relayed);

// True for loopback, private and link-local IP addresses; false for anything
// else, host names included.
bool LocalHost(std::string_view host);

}  // namespace node
