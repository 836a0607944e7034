/*
 * Plays both ends of a direct UDP path for tests. The two sides meet over TCP, do a handshake,
 * swap candidate addresses as lines, then try to open the path and move numbered bytes across it.
 * The TCP connection stays open to coordinate the end. Each side returns its findings as key=value
 * lines, and a failure in the setup ends the run early with an error line.
 */
#include "support/directpeer.h"

#include <sstream>
#include <vector>

#include "base/linereader.h"
#include "node/udp/endpoints.h"
#include "node/udp/punch.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "support/udppeer.h"

namespace testing_support {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kMaxLine = 64 * 1024;

void Add(std::string& report, const std::string& key, const std::string& value) {
    report += key + "=" + value + "\n";
}

}  // namespace

std::string ReportValue(const std::string& report, const std::string& key) {
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        // Matching the key together with "=" keeps one key from matching a longer one. The first
        // match wins, and a missing key looks the same as an empty value.
        if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return {};
}

// Moves data and acknowledgements from the link into the stream on its own thread. When a read
// fails or nothing comes for 30 seconds, it closes the stream so that a reader of the stream is
// not left waiting. Link and stream must outlive this object.
PeerReader::PeerReader(node::UDPLink& link, node::RelConn& stream)
    : link_(link), thread_([&link, &stream] {
          for (;;) {
              auto d = link.Read(base::After(30s));
              if (!d) break;
              if (d->Kind == node::kUDPData || d->Kind == node::kUDPAck) {
                  stream.Accept(d->Kind, d->Payload);
              }
          }
          stream.Close();
      }) {}

PeerReader::~PeerReader() {
    // Closing comes before the join, since the thread leaves its loop only when a link read fails.
    link_.Close();
    thread_.join();
}

std::string ServeDirectHost(base::TcpListener& l, const DirectHostRun& run) {
    std::string report;
    auto conn = l.Accept();
    if (!conn) return "error=accept " + conn.error().Message() + "\n";
    auto id = proto::LoadIdentity({});
    if (!id) return "error=identity\n";
    proto::Credentials creds;
    creds.HostIdentity = std::make_shared<proto::Identity>(std::move(*id));
    auto sc = proto::ServerHandshake(**conn, false, creds, 60s);
    if (!sc) return "error=handshake " + sc.error().Message() + "\n";
    base::LineReader lines(**sc, kMaxLine);
    auto offer = lines.ReadLine();
    if (!offer) return "error=offer " + offer.error().Message() + "\n";
    auto cands = node::DecodeCandMsgForTests(*offer);
    if (!cands) return "error=offer " + cands.error().Message() + "\n";
    const std::vector<std::string> peer = cands->UDP.value_or(std::vector<std::string>{});

    auto start = node::StartDirectStream((*sc)->Export(), peer, run.relay, run.opt);
    const std::string own = node::EncodeCandMsgLine({start.Own});
    // The encoded line ends with a newline, which is cut here because Add appends its own.
    Add(report, "own", own.substr(0, own.size() - 1));
    (*sc)->SetWriteDeadline(base::After(10s));
    if (!base::WriteText(**sc, own)) return report + "error=write\n";
    const bool direct = node::WaitForStream(start.Path.get(), run.wait);
    Add(report, "direct", direct ? "1" : "0");
    if (direct && run.expectSilence.count() > 0) {
        const auto until = base::After(run.expectSilence);
        // Ends as soon as the path stops being ready, or when the time allowed is over; the report
        // then tells which.
        while (start.Path->Ready() && base::Clock::now() < until)
            std::this_thread::sleep_for(50ms);
        Add(report, "ready_after_silence", start.Path->Ready() ? "1" : "0");
        Add(report, "stream_after_silence", start.Path->Stream() ? "1" : "0");
    } else if (direct) {
        node::RelConn* s = start.Path->Stream();
        std::vector<std::uint8_t> chunk(256 * 1024);
        std::size_t sent = 0;
        while (sent < run.bytes) {
            // The last chunk may be short: 300000 bytes go out as 262144 and then 37856.
            const std::size_t n = std::min(chunk.size(), run.bytes - sent);
            // Each byte depends on its offset in the whole transfer, so the peer can check it
            // however the stream splits the data.
            for (std::size_t i = 0; i < n; ++i)
                chunk[i] = ContentByte(sent + i);
            if (!s->Write(std::span(chunk).first(n))) break;
            sent += n;
        }
        // Counts what Write accepted; the flush result that follows covers whether it got through.
        Add(report, "sent", std::to_string(sent));
        auto f = s->Flush(60s);
        Add(report, "flush", f ? "ok" : f.error().Message());
    }
    // A line tells the peer that we are done; it keeps its end of the path
    // until then, so our last segments can still be acknowledged.
    (void)base::WriteText(**sc, "done\n");
    // Waits for the peer to finish before closing the path, for at most 120 seconds.
    if (run.expectSilence.count() == 0) {
        (*sc)->SetReadDeadline(base::After(120s));
        std::uint8_t b[64];
        while (lines.Read(b)) {
        }
    }
    if (start.Path) start.Path->Close();
    (*conn)->Close();
    return report;
}

std::string RunDirectPeer(const std::string& host, const DirectPeerRun& run) {
    std::string report;
    auto conn = base::Dial("tcp4", host, 20s);
    if (!conn) return "error=dial " + conn.error().Message() + "\n";
    auto sc = proto::ClientHandshakeVia(**conn, "", "", false, 60s);
    if (!sc) return "error=handshake " + sc.error().Message() + "\n";
    auto socket = base::ListenPacket("udp4", "0.0.0.0:0");
    if (!socket) return "error=socket\n";
    std::vector<std::string> own = node::LocalEndpoints((*socket)->Port());
    // The relay is asked through the same socket that later does the punching, so the public
    // address it reports belongs to that port.
    if (!run.relay.empty()) {
        if (auto pub = node::AskPublicEndpoint(**socket, run.relay, 2s)) {
            own.push_back(pub->String());
        }
    }
    if (!base::WriteText(**sc, node::EncodeCandMsgLine({own}))) return "error=write\n";
    base::LineReader lines(**sc, kMaxLine);
    (*sc)->SetReadDeadline(base::After(120s));
    auto answer = lines.ReadLine();
    if (!answer) return "error=answer " + answer.error().Message() + "\n";
    Add(report, "cand", *answer);
    auto cands = node::DecodeCandMsgForTests(*answer);
    if (!cands || !cands->UDP) return report;

    // The socket moves into the link here, so every use of it for finding addresses must come
    // earlier.
    auto link = PeerLink((*sc)->Export(), std::move(*socket));
    if (!link) return report + "error=keys\n";
    const auto hostAddrs = node::ParseEndpoints(*cands->UDP);
    auto won = node::Punch(**link, hostAddrs, run.punch);
    Add(report, "punched", won ? "1" : "0");
    // Closing the link right after a successful punch is how this side goes silent, while TCP
    // stays up for the host's "done".
    if (won && run.goSilent) {
        (*link)->Close();
    } else if (won) {
        auto stream = node::NewRelConn(**link);
        PeerReader reader(**link, *stream);
        std::vector<std::uint8_t> buf(256 * 1024);
        std::size_t got = 0;
        bool intact = true;
        while (got < run.bytes) {
            auto n = stream->Read(buf);
            if (!n) break;
            // Comparing stops at the first wrong byte, but received bytes are still counted.
            for (std::size_t i = 0; i < *n && intact; ++i)
                intact = buf[i] == ContentByte(got + i);
            got += *n;
        }
        Add(report, "received", std::to_string(got));
        Add(report, "intact", intact ? "1" : "0");
        // Read while reader is still alive, so late segments from the host are still handled until
        // it says it is done.
        auto done = lines.ReadLine();
        Add(report, "done", done ? *done : done.error().Message());
    }
    // Applies even when punching failed, so the connection is held until the host has finished.
    if (run.goSilent) {
        auto done = lines.ReadLine();
        Add(report, "done", done ? *done : done.error().Message());
    }
    (*conn)->Close();
    return report;
}

}  // namespace testing_support
