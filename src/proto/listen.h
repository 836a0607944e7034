// Listening that waits out a busy port, and TCP tuning for interactive traffic.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"

namespace proto {

// Pauses between attempts: first, then each one step longer up to max.
struct RetryPauses {
    std::chrono::milliseconds first{1000};
    std::chrono::milliseconds step{1000};
    std::chrono::milliseconds max{15000};
};

// Opens a listener on address (":port"). While the port is busy (usually
// another instance of ours holds it) it waits and tries again until stop is
// raised, which ends the wait at once with an error tagged kClosed. Any other
// failure (a bad address, no permission) cannot heal by waiting and is
// returned at once. name prefixes the two log lines: one when the wait
// starts, one when the port is taken.
base::Result<std::unique_ptr<base::TcpListener>> ListenRetry(std::string_view network,
                                                             std::string_view address,
                                                             std::string_view name,
                                                             const base::Done& stop,
                                                             RetryPauses pauses = {});

base::Result<std::unique_ptr<base::UdpConn>> ListenPacketRetry(std::string_view network,
                                                               std::string_view address,
                                                               std::string_view name,
                                                               const base::Done& stop,
                                                               RetryPauses pauses = {});

// The TCP connection under c, or null (a stream over UDP has none).
base::TcpConn* TCPConnOf(base::Conn& c);

// Keep-alive of tuned connections: the first probe after this much silence,
// then one per the same period, and the connection fails after
// kKeepAliveProbes unanswered ones.
inline constexpr std::chrono::seconds kKeepAliveIdle{10};
inline constexpr int kKeepAliveProbes = 3;

// No Nagle, and keep-alive as above, so that a vanished peer does not keep
// its session and thread; errors are ignored.
void TuneTCP(base::Conn& c);

// The same on a listening socket: Linux hands its options on to every
// connection it accepts, which then needs no tuning of its own.
void TuneListener(base::TcpListener& ln);

}  // namespace proto
