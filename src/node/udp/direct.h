// The host's direct path to one peer: after a secure connection, both sides
// offer UDP candidates, punch, and move a reliable stream over encrypted
// datagrams, bypassing the relay. The service that asked waits a bounded
// time for the path and otherwise keeps using its secure connection.
//
// Peer addresses that failed to punch are remembered for 120 s (by their IP
// addresses, ports dropped) in the memory the service hands in, and a request
// to them meanwhile gets no path at once, so a peer behind a translator we
// cannot cross does not cost every request another wait.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "node/clock.h"
#include "node/udp/endpoints.h"
#include "node/udp/punch.h"
#include "node/udp/relconn.h"
#include "node/udp/udplink.h"

namespace node {

// The host's answer line with its own candidates: {"udp":[...]}, or
// {"udp":null} when it has no path to offer.
struct CandMsg {
    std::optional<std::vector<std::string>> UDP;
};
// The line, line feed included.
std::string EncodeCandMsgLine(const CandMsg& m);
// One line without its line feed; a list item that is not a text fails.
base::Result<CandMsg> DecodeCandMsgForTests(std::string_view line);

// The candidate key of peer addresses: their IPs, sorted, unique, joined by
// spaces.
std::string candidateKey(std::span<const base::SockAddr> addrs);

// When punches to a candidate key last failed and last succeeded. Safe for
// concurrent use; entries as old as the memory or older count as absent and
// are removed when met.
class PunchMemory {
  public:
    explicit PunchMemory(std::chrono::nanoseconds keep = std::chrono::seconds(120),
                         Clock clock = SteadyNow)
        : keep_(keep), clock_(std::move(clock)) {}

    // A failure for key is remembered (a stale one is removed).
    bool punchFailedRecently(const std::string& key);
    // A punch that started at started failed: remembered unless a success
    // was recorded for key after it started.
    void Failed(const std::string& key, Time started);
    // A punch succeeded: the failure is forgotten, the success kept.
    void Succeeded(const std::string& key);
    Time Now() const { return clock_(); }

  private:
    void sweep(Time now);  // mutex held

    const std::chrono::nanoseconds keep_;
    const Clock clock_;
    std::mutex mu_;
    std::map<std::string, Time> failed_;
    std::map<std::string, Time> succeeded_;
};

// Waiting times and the memory a direct path uses; the defaults are the
// ones to run with.
struct DirectOptions {
    std::chrono::nanoseconds Echo = std::chrono::seconds(2);
    std::chrono::nanoseconds Punch = std::chrono::seconds(10);
    std::chrono::nanoseconds Silence = std::chrono::seconds(30);
    PunchTimes PunchSteps{};
    EchoTimes EchoSteps{};
    RelTimes Stream{};
    PunchMemory* Memory = nullptr;  // none: nothing remembered, every request punches
};

// One path: made by startDirect with its punch already running on the
// path's task, which after a successful punch reads the link until it fails.
class DirectPath {
  public:
    // Starts the punch towards peers (whose candidate key is key) at once.
    DirectPath(std::unique_ptr<UDPLink> link, std::vector<base::SockAddr> peers, std::string key,
               std::function<void()> feedback, bool wantStream, const DirectOptions& opt);
    ~DirectPath();  // closes the socket and joins the path's task
    DirectPath(const DirectPath&) = delete;
    DirectPath& operator=(const DirectPath&) = delete;

    // The reliable stream while the path is ready, else null. The path may
    // fail at any moment; a caller that gets null uses its secure
    // connection. The stream lives as long as the path.
    RelConn* Stream();
    // Closes the UDP socket: the reader stops and the stream fails.
    void Close();
    // Waits at most limit for the punch to end, either way; true when it has.
    bool WaitPunched(std::chrono::nanoseconds limit) const { return punched_.WaitFor(limit); }
    bool Ready() const { return ready_.load(); }

  private:
    void run(std::vector<base::SockAddr> peers, std::string key);
    void readFeedback();

    std::unique_ptr<UDPLink> link_;
    const std::function<void()> feedback_;
    const bool wantStream_;
    const DirectOptions opt_;
    std::atomic<bool> ready_{false};
    base::Done punched_;
    std::mutex mu_;  // guards stream_
    std::unique_ptr<RelConn> stream_;
    std::thread task_;
};

struct DirectStart {
    std::unique_ptr<DirectPath> Path;             // none: no path
    std::optional<std::vector<std::string>> Own;  // none: nothing to offer
};

// Opens a direct path towards the peer's candidate texts with the secure
// connection's export: own candidates (local addresses, then the public one
// the relay's echo gives when relayHost is not empty), and a punch already
// running. feedback, when given, is called for each feedback datagram;
// wantStream makes a reliable stream on success.
DirectStart startDirect(std::span<const std::uint8_t> exportSecret,
                        std::span<const std::string> peerTexts, std::string_view relayHost,
                        std::function<void()> feedback, bool wantStream,
                        const DirectOptions& opt = {});

// startDirect with no feedback and a reliable stream: what a file transfer
// uses.
DirectStart StartDirectStream(std::span<const std::uint8_t> exportSecret,
                              std::span<const std::string> peerTexts, std::string_view relayHost,
                              const DirectOptions& opt = {});

// Waits for the punch to end or limit to pass; true when the path is ready
// with a stream. False at once without a path.
bool WaitForStream(DirectPath* path, std::chrono::nanoseconds limit);

}  // namespace node
