// Both ends of one TCP connection on loopback, for tests of what goes over
// a real socket.
#pragma once

#include <memory>

#include "base/net.h"

namespace testing_support {

struct TcpPair {
    std::unique_ptr<base::TcpConn> client, server;
};

// Null ends when the connection could not be made.
TcpPair ConnectLoopback();

}  // namespace testing_support
