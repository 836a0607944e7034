// Both ends of a direct path over a real secure connection, for tests and
// benchmarks. The host's end stands in for the file service: handshake, the
// peer's candidate line, StartDirectStream, the candidates answer, the wait,
// then the contents over the stream. The peer's end is what a viewer would
// run: handshake, its own candidates (local ones and the relay's echo), the
// host's answer, the punch and a reliable stream fed by a reader task.
//
// Each returns a report of "key=value" lines that the caller checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/net.h"
#include "node/udp/direct.h"
#include "node/udp/relconn.h"
#include "node/udp/udplink.h"

namespace testing_support {

// The byte at offset i of the test contents.
inline std::uint8_t ContentByte(std::size_t i) {
    return static_cast<std::uint8_t>((i * 2654435761u) >> 11);
}

struct DirectHostRun {
    std::string relay;      // empty: no endpoint echo
    std::size_t bytes = 0;  // contents sent over the stream
    std::chrono::nanoseconds wait = std::chrono::seconds(12);
    // After a successful wait, wait this long for the path to stop being
    // ready (the peer has gone silent) instead of sending.
    std::chrono::nanoseconds expectSilence{};
    node::DirectOptions opt{};
};

// Accepts one connection on l and serves it. Report keys: own (the
// candidates line sent), direct (0/1), sent, flush, ready_after_silence.
std::string ServeDirectHost(base::TcpListener& l, const DirectHostRun& run);

struct DirectPeerRun {
    std::string relay;      // empty: local candidates only
    std::size_t bytes = 0;  // contents expected over the stream
    // Close the UDP socket right after the punch and send nothing more.
    bool goSilent = false;
    std::chrono::nanoseconds punch = std::chrono::seconds(10);
};

// Dials host and runs the peer's side. Report keys: cand (the host's line),
// punched (0/1), received, intact (0/1).
std::string RunDirectPeer(const std::string& host, const DirectPeerRun& run);

// A peer's reader: feeds the stream every data and acknowledgement datagram
// of the link until the link fails, then closes the stream.
class PeerReader {
  public:
    PeerReader(node::UDPLink& link, node::RelConn& stream);
    ~PeerReader();  // closes the link and joins
    PeerReader(const PeerReader&) = delete;
    PeerReader& operator=(const PeerReader&) = delete;

  private:
    node::UDPLink& link_;
    std::thread thread_;
};

// The value of key in a report, or empty.
std::string ReportValue(const std::string& report, const std::string& key);

}  // namespace testing_support
