// The viewer's side of the relay: joining a connection to one service of a
// registered host.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string_view>

#include "base/error.h"
#include "base/net.h"

namespace node {

struct RelayDialTimes {
    std::chrono::nanoseconds Dial = std::chrono::seconds(10);   // connect time-out
    std::chrono::nanoseconds Write = std::chrono::seconds(10);  // writing the request
    std::chrono::nanoseconds Reply = std::chrono::seconds(25);  // waiting for the relay's answer
};

// Asks the relay (a text as the settings hold it, see SharedEnv::RelayAddress;
// RelayAddr adds the default port) to join a new connection to the service
// named by channel ("cmd", "screen", "files" or "audio") of the host with
// this device ID or number (either may be empty or 0, not both). Returns the
// connection to the relay, tuned and with no deadlines set, positioned at the
// first byte of the relayed stream (bytes of it that came with the relay's
// answer are read first); the caller runs the handshake over it. A relay that
// says no gives a refusal carrying the relay's code. A stop requested on stop
// ends the dial, the request and the wait for the answer at once (an error
// tagged kClosed).
base::Result<std::unique_ptr<base::Conn>> RelayDial(std::string_view relay, std::string_view id,
                                                    std::int64_t num, std::string_view channel,
                                                    const RelayDialTimes& times = {},
                                                    std::stop_token stop = {});

}  // namespace node
