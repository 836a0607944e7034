// Goodput from side A to side B of two network namespaces through a shaped
// path (20 ms each way, 2 % reordering, 50 Mbit/s; loss 0, 1 and 3 %): the
// reliable stream over a punched UDP link, and kernel TCP with its defaults
// over the same path. Each run moves 64 MiB or what arrives in order within
// 20 s. Needs root.
//
//   udpstream_bench [--quick]    (--quick: 8 MiB within 5 s)
#include <cstdio>
#include <future>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "base/done.h"
#include "base/log.h"
#include "base/net.h"
#include "node/udp/direct.h"
#include "node/udp/endpoints.h"
#include "node/udp/punch.h"
#include "shaper.h"
#include "support/directpeer.h"
#include "support/netns.h"
#include "support/udppeer.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;
using Clock = std::chrono::steady_clock;

// The amount to move and the time allowed; a run ends at whichever comes first. 64 MiB is about
// 537 Mbit, so a 50 Mbit/s path needs at least 10.7 s, which leaves room within the 20 s.
struct Sizes {
    std::size_t bytes = 64u << 20;
    std::chrono::seconds limit{20};
};

// What the receiving side measured. RunTCP leaves peak at 0; a run that fails before receiving
// keeps zeros, and Mbps() then gives 0 instead of dividing by zero. 64 MiB in 12 s comes to
// 67108864 * 8 / 12 / 1e6 = 44.7 Mbit/s.
struct Result {
    std::size_t bytes = 0;
    double seconds = 0;
    std::size_t peak = 0;
    std::string error;
    double Mbps() const { return seconds > 0 ? static_cast<double>(bytes) * 8 / seconds / 1e6 : 0; }
};

// Reads from read until total bytes or the limit; read returns 0 at the end.
template <typename ReadFn>
void Receive(Result& r, const Sizes& z, ReadFn read) {
    std::vector<std::uint8_t> buf(256 * 1024);
    // The clock starts once the connection stands, so punching or dialling is not part of the
    // goodput.
    const auto t0 = Clock::now();
    // The limit is only looked at between reads. A read that blocks must be ended by the caller:
    // RunRel does it with a watchdog, RunTCP with a read deadline.
    while (r.bytes < z.bytes && Clock::now() - t0 < z.limit) {
        const std::size_t n = read(buf);
        if (n == 0) break;
        r.bytes += n;
    }
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the sending host in side A and the receiving peer in side B, on a thread apiece because a
// namespace is entered per thread. The two swap endpoint texts through promises: the peer
// publishes its own first, the host starts with them and publishes its own, and then the peer
// punches.
Result RunRel(NetnsPair& pair, const Sizes& z) {
    // Both ends must hold the same 32 bytes (1, 2, ... 32): the host starts its stream with them
    // and the peer builds its link from them.
    base::Bytes exp(32);
    std::iota(exp.begin(), exp.end(), 1);
    std::promise<std::vector<std::string>> peerTexts, hostTexts;
    base::Done received;
    Result r;

    std::thread host([&] {
        if (!pair.EnterThread(NetnsPair::A)) return;
        node::PunchMemory memory;
        node::DirectOptions opt;
        opt.Memory = &memory;
        opt.Silence = 3s;
        // Waits until the peer has its socket. The peer's early exits set an empty list, so that
        // this wait still ends.
        auto texts = peerTexts.get_future().get();
        auto start = node::StartDirectStream(exp, texts, "", opt);
        // Set even when the start gave no endpoints, since the peer blocks on this future.
        hostTexts.set_value(start.Own.value_or(std::vector<std::string>{}));
        // Waits a little longer than the 10 s the peer gives to punching.
        if (!node::WaitForStream(start.Path.get(), 12s)) return;
        node::RelConn* s = start.Path->Stream();
        // The path stays open until the receiver is done, as data may still be under way after the
        // last Write returns. Closing from a second thread also reaches a Write that is still
        // blocked when the receiver stops at the limit.
        std::thread stopper([&] {
            received.Wait();
            start.Path->Close();
        });
        std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
        // Both sizes are whole multiples of the 256 KiB chunk (256 chunks for 64 MiB, 32 for 8
        // MiB), so exactly z.bytes are offered.
        for (std::size_t sent = 0; sent < z.bytes; sent += chunk.size()) {
            if (!s->Write(chunk)) break;
        }
        stopper.join();
    });

    std::thread peer([&] {
        if (!pair.EnterThread(NetnsPair::B)) {
            peerTexts.set_value({});
            return;
        }
        auto sock = base::ListenPacket("udp4", "0.0.0.0:0");
        if (!sock) {
            peerTexts.set_value({});
            return;
        }
        // Taken on this thread, inside side B, so that the endpoints are those of that namespace.
        peerTexts.set_value(node::LocalEndpoints((*sock)->Port()));
        auto own = hostTexts.get_future().get();
        auto link = testing_support::PeerLink(exp, std::move(*sock));
        if (!link) return;
        auto won = node::Punch(**link, node::ParseEndpoints(own), 10s);
        if (!won) {
            r.error = won.error().Message();
            return;
        }
        auto stream = node::NewRelConn(**link);
        // Declared after the link and the stream it refers to, so it is destroyed before them.
        testing_support::PeerReader reader(**link, *stream);
        base::Done finished;
        // Closes the stream at the limit, so that a Read waiting for data cannot hold the run past
        // it.
        std::thread watchdog([&] {
            if (!finished.WaitFor(z.limit)) stream->Close();
        });
        Receive(r, z, [&](std::span<std::uint8_t> b) -> std::size_t {
            auto n = stream->Read(b);
            return n ? *n : 0;
        });
        // Lets the watchdog go at once when the data came in early; without it the join would wait
        // out the whole limit.
        finished.Raise();
        watchdog.join();
        r.peak = stream->PeakBufferedForTests();
    });
    // The peer finishes first, then the host is told to close. After both joins no thread touches
    // r or the promises any more.
    peer.join();
    received.Raise();
    host.join();
    return r;
}

// The same transfer over kernel TCP: listen in B, dial from A, and receive on the calling thread.
// The roles and the chunk size match RunRel, so the two results can be compared.
Result RunTCP(NetnsPair& pair, const std::string& addrB, const Sizes& z) {
    Result r;
    std::unique_ptr<base::TcpListener> l;
    // A socket stays in the namespace it was made in, so only its creation needs a thread inside
    // B; Accept and Read then work from the calling thread. Joining at once makes l ready to read.
    std::thread([&] {
        if (!pair.EnterThread(NetnsPair::B)) return;
        if (auto x = base::Listen("tcp4", addrB + ":0")) l = std::move(*x);
    }).join();
    if (!l) {
        r.error = "listen";
        return r;
    }
    const std::string to = addrB + ":" + std::to_string(l->Port());
    base::Done received;
    std::thread sender([&] {
        if (!pair.EnterThread(NetnsPair::A)) return;
        auto c = base::Dial("tcp4", to, 10s);
        if (!c) return;
        // Holds the connection open until the receiver has finished, as in RunRel.
        std::thread stopper([&] {
            received.Wait();
            (*c)->Close();
        });
        std::vector<std::uint8_t> chunk(256 * 1024, 0x5a);
        for (std::size_t sent = 0; sent < z.bytes; sent += chunk.size()) {
            if (!(*c)->Write(chunk)) break;
        }
        stopper.join();
    });
    auto c = l->Accept();
    // The deadline set here plays the watchdog's part: a Read that runs into it yields no value,
    // which Receive takes as the end.
    if (c) {
        (*c)->SetReadDeadline(base::After(z.limit));
        Receive(r, z, [&](std::span<std::uint8_t> b) -> std::size_t {
            auto n = (*c)->Read(b);
            return n ? *n : 0;
        });
        (*c)->Close();
    }
    received.Raise();
    sender.join();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    Sizes z;
    if (argc > 1 && std::string(argv[1]) == "--quick") z = {8u << 20, std::chrono::seconds(5)};
    // Log lines go to stderr, so stdout carries just the results.
    base::SetLogSink(
        [](std::string_view line) { std::fwrite(line.data(), 1, line.size(), stderr); });
    // Declared before the shaper, which may keep a reference to it and so must be destroyed first.
    NetnsPair pair;
    if (!pair.Ok()) {
        std::fprintf(stderr, "namespaces: %s\n", pair.Error().c_str());
        return 1;
    }
    std::string err;
    // Must come before the first run: the fallback replaces the link between the sides and brings
    // its own addresses, which is why RunTCP is given shaper->AddrB().
    auto shaper = udpbench::MakeShaper(pair, &err);
    if (!shaper) {
        std::fprintf(stderr, "shaper: %s\n", err.c_str());
        return 1;
    }
    std::printf("shaper=%s, %zu MiB or %llds per run\n", shaper->Kind().c_str(), z.bytes >> 20,
                static_cast<long long>(z.limit.count()));
    const int losses[] = {0, 1, 3};
    double rel[3], tcp[3];
    std::size_t peak = 0;
    for (int i = 0; i < 3; ++i) {
        // Only the loss changes; the other fields keep Shape's defaults.
        shaper->Set({.lossPct = static_cast<double>(losses[i])});
        // One after the other, so that the two transfers do not share the 50 Mbit/s.
        const Result a = RunRel(pair, z);
        const Result b = RunTCP(pair, shaper->AddrB(), z);
        rel[i] = a.Mbps();
        tcp[i] = b.Mbps();
        peak = std::max(peak, a.peak);
        std::printf(
            "loss=%d%% rel: %zu bytes in %.1fs = %.1f Mbit/s (peak buffer %.2f MiB)%s%s; "
            "tcp: %zu bytes in %.1fs = %.1f Mbit/s\n",
            losses[i], a.bytes, a.seconds, rel[i], static_cast<double>(a.peak) / (1 << 20),
            a.error.empty() ? "" : " error: ", a.error.c_str(), b.bytes, b.seconds, tcp[i]);
        std::fflush(stdout);
    }
    // Above 1 the reliable stream was faster: 40 against 20 Mbit/s gives 2.00. A TCP run that
    // moved nothing gives 0.
    auto ratio = [&](int i) { return tcp[i] > 0 ? rel[i] / tcp[i] : 0.0; };
    std::printf(
        "summary: shaper=%s rel_mbps_loss0=%.1f rel_mbps_loss1=%.1f rel_mbps_loss3=%.1f "
        "tcp_mbps_loss0=%.1f tcp_mbps_loss1=%.1f tcp_mbps_loss3=%.1f ratio_loss0=%.2f "
        "ratio_loss1=%.2f ratio_loss3=%.2f peak_buffer_mib=%.2f\n",
        shaper->Kind().c_str(), rel[0], rel[1], rel[2], tcp[0], tcp[1], tcp[2], ratio(0), ratio(1),
        ratio(2), static_cast<double>(peak) / (1 << 20));
    return 0;
}
