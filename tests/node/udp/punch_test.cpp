/*
 * Checks how a direct UDP route is found, over real loopback sockets. It starts with learning the
 * public address from a relay's echo, first by parsing prepared replies, then against an echo
 * scripted in a thread, then against the test relay. Next come the rules for which local addresses
 * are offered and which peer addresses are accepted. Last, a host link punches towards a peer link
 * whose answers the test controls, once without any "ok" and once with a single one.
 */
#include "node/udp/punch.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "base/net.h"
#include "node/logcapture.h"
#include "node/udp/endpoints.h"
#include "support/relayprocess.h"
#include "support/udppeer.h"

namespace {

using namespace std::chrono_literals;

// Both links in a test are built from these same 32 bytes, 100 to 131, so the two ends share their
// key material.
base::Bytes Export() {
    base::Bytes e(32);
    std::iota(e.begin(), e.end(), 100);
    return e;
}

// Port 0 lets the system pick a free port, so tests do not collide. A failure is recorded here and
// the caller gets null.
std::unique_ptr<base::UdpConn> Socket() {
    auto s = base::ListenPacket("udp4", "127.0.0.1:0");
    EXPECT_TRUE(s);
    return s ? std::move(*s) : nullptr;
}

// Turns the text of the socket's bound address back into a form that can be sent to, including the
// port the system picked.
base::SockAddr AddrOf(const base::UdpConn& c) {
    return *base::ResolveAddr("udp4", c.Addr());
}

// Builds an echo reply: magic at 0, nonce at 8, an IPv4-mapped address ending at byte 31, then the
// port with its high byte first. The buffer has at least 34 bytes while it is filled, so the fixed
// offsets stay in range even when a shorter reply is wanted.
base::Bytes Reply(std::string_view magic, const base::Bytes& nonce, std::size_t size) {
    base::Bytes r(std::max<std::size_t>(size, 34), 0);
    std::memcpy(r.data(), magic.data(), std::min<std::size_t>(8, magic.size()));
    std::copy(nonce.begin(), nonce.end(), r.begin() + 8);
    r[26] = r[27] = 0xff;
    r[28] = 203, r[29] = 0, r[30] = 113, r[31] = 5;
    // 0x1f90 is 31 * 256 + 144 = 8080.
    r[32] = 0x1f, r[33] = 0x90;
    // Cuts a short reply only at the end: size 33 loses the low byte of the port, while size 40
    // keeps six zero bytes after it.
    r.resize(size);
    return r;
}

TEST(EndpointEcho, Replies) {
    const base::Bytes nonce{1, 2, 3, 4, 5, 6, 7, 8};
    // Differs from the first nonce in its last byte alone, so comparing only a prefix would be
    // caught.
    const base::Bytes other{1, 2, 3, 4, 5, 6, 7, 9};
    const struct {
        const char* name;
        base::Bytes reply;
        std::string want;  // empty: skipped
    } cases[] = {
        {"mapped address and port", Reply("ZLMUDP01", nonce, 34), "203.0.113.5:8080"},
        {"40 bytes, the rest ignored", Reply("ZLMUDP01", nonce, 40), "203.0.113.5:8080"},
        {"33 bytes", Reply("ZLMUDP01", nonce, 33), ""},
        {"other nonce", Reply("ZLMUDP01", other, 34), ""},
        {"other magic", Reply("ZLMUDP02", nonce, 34), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = node::parseEchoReply(c.reply, nonce);
        EXPECT_EQ(a ? a->String() : "", c.want);
    }
}

// A relay's echo played by the test: each request is answered with the
// replies script makes from it, in order.
class ScriptedEcho {
  public:
    using Script = std::function<std::vector<base::Bytes>(const base::Bytes& nonce)>;
    // The thread starts in the body, when the socket, script, mutex and counter it uses have all
    // been initialised.
    explicit ScriptedEcho(Script s) : sock_(Socket()), script_(std::move(s)) {
        thread_ = std::thread([this] {
            std::uint8_t buf[256];
            for (;;) {
                // A failed read is the only way out of the loop; the destructor brings it about by
                // closing the socket.
                auto p = sock_->ReadFrom(buf);
                if (!p) return;
                {
                    // Counts before answering, so an asker that has its answer can read Requests
                    // without waiting. The lock ends before the script runs and the reply is sent.
                    std::lock_guard lock(mu_);
                    ++requests_;
                }
                counted_.notify_all();
                // Requests of the wrong size or magic have been counted by now but get no answer.
                if (p->size != 64 || std::memcmp(buf, "ZLMUDP01", 8) != 0) continue;
                for (const auto& r : script_(base::Bytes(buf + 8, buf + 16)))
                    (void)sock_->WriteTo(r, p->from);
            }
        });
    }
    // The close must come first: it ends the thread's blocking read, and without it the join would
    // not return.
    ~ScriptedEcho() {
        sock_->Close();
        thread_.join();
    }
    std::string Addr() const { return sock_->Addr(); }
    int Requests() const {
        std::lock_guard lock(mu_);
        return requests_;
    }
    // A datagram the asker has sent may still be on its way to the echo's
    // thread when the asker returns: waits (within the suite's usual 20 s)
    // until n requests have arrived; the count then.
    int WaitRequests(int n) const {
        std::unique_lock lock(mu_);
        // On a timeout the count so far is still returned, so a failing check shows how many
        // requests came.
        counted_.wait_for(lock, 20s, [&] { return requests_ >= n; });
        return requests_;
    }

  private:
    std::unique_ptr<base::UdpConn> sock_;
    Script script_;
    // Guards requests_, which the echo's thread writes and the test's thread reads. Mutable
    // because the const readers lock it.
    mutable std::mutex mu_;
    mutable std::condition_variable counted_;
    int requests_ = 0;
    std::thread thread_;
};

TEST(EndpointEcho, SkipsWhatDoesNotMatch) {
    ScriptedEcho echo([](const base::Bytes& nonce) {
        base::Bytes wrong = nonce;
        // Flipping every bit of one byte guarantees a different nonce, whatever the asker chose.
        wrong[0] ^= 0xff;
        // The first reply fails by its nonce and the second by its length. Only the third fits,
        // and its extra six bytes must not matter.
        return std::vector<base::Bytes>{Reply("ZLMUDP01", wrong, 34), Reply("ZLMUDP01", nonce, 33),
                                        Reply("ZLMUDP01", nonce, 40)};
    });
    auto s = Socket();
    auto a = node::AskPublicEndpoint(*s, echo.Addr(), 2s);
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_EQ(a->String(), "203.0.113.5:8080");
    EXPECT_EQ(echo.Requests(), 1) << "answered within the first try";
}

TEST(EndpointEcho, NoAnswer) {
    ScriptedEcho silent([](const base::Bytes&) { return std::vector<base::Bytes>{}; });
    auto s = Socket();
    // Four tries of 50 ms take about 200 ms, well inside the 2 s limit, so all four requests go
    // out.
    auto a = node::AskPublicEndpoint(*s, silent.Addr(), 2s, {.PerTry = 50ms, .Tries = 4});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Message(), "посредник не ответил, внешний адрес неизвестен");
    EXPECT_EQ(silent.WaitRequests(4), 4);
    // Bad relay texts fail in resolution.
    EXPECT_FALSE(node::AskPublicEndpoint(*s, "no such host.invalid", 2s));
}

TEST(EndpointEcho, TestRelay) {
    testing_support::RelayProcess relay(TEST_RELAY, {});
    ASSERT_TRUE(relay.Ok());
    auto s = Socket();
    auto a = node::AskPublicEndpoint(*s, relay.Addr(), 2s);
    ASSERT_TRUE(a) << a.error().Message();
    // Nothing translates addresses on loopback, so the relay sees exactly the socket's own
    // address.
    EXPECT_EQ(a->String(), s->Addr());
    EXPECT_TRUE(relay.Wait("echo " + s->Addr()));
}

TEST(Endpoints, LocalCandidates) {
    const struct {
        const char* ip;
        bool want;
    } cases[] = {
        {"192.168.1.20", true}, {"10.0.0.1", true},    {"127.0.0.1", false}, {"127.1.2.3", false},
        {"169.254.3.4", false}, {"169.253.0.1", true}, {"172.16.0.9", true},
    };
    for (const auto& c : cases) {
        in_addr a{};
        ASSERT_EQ(::inet_pton(AF_INET, c.ip, &a), 1);
        EXPECT_EQ(node::localCandidate(a.s_addr), c.want) << c.ip;
    }
    // The machine's addresses are not known in advance, so only their form is checked; an empty
    // list passes.
    for (const std::string& t : node::LocalEndpoints(51000)) {
        EXPECT_TRUE(t.ends_with(":51000")) << t;
        EXPECT_FALSE(t.starts_with("127.")) << t;
        EXPECT_EQ(t.find('['), std::string::npos) << t;
    }
}

TEST(Endpoints, ParsePeerCandidates) {
    nodetest::LogCapture log;
    std::vector<std::string> texts = {
        "192.168.1.5:4000",
        "localhost:4000",        // a name: never resolved
        "ip6-localhost:4000",    // a name
        "[::1]:4000",            // IPv6
        "192.168.1.6:0",         // port 0
        "0.0.0.0:4000",          // unspecified
        "255.255.255.255:4000",  // broadcast
        "224.0.0.251:5353",      // multicast
        "239.1.2.3:4000",        // multicast
        "1.2.3.4:65536",         // port out of range
        "1.2.3.4:+80",           // not a plain number
        "1.2.3.4",               // no port
        "1.2.3:80",              // not four parts
        "",
        "10.0.0.7:65535",
    };
    auto got = node::ParseEndpoints(texts);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].String(), "192.168.1.5:4000");
    EXPECT_EQ(got[1].String(), "10.0.0.7:65535");
    // The 13 rejected texts share one log line, so a long bad list cannot flood the log.
    EXPECT_EQ(log.With("отброшено").size(), 1u);

    // At most 16 are kept, in order.
    std::vector<std::string> many;
    for (int i = 1; i <= 40; ++i)
        many.push_back("10.1.0." + std::to_string(i) + ":7000");
    auto cut = node::ParseEndpoints(many);
    // Of 40 valid addresses the first 16 stay. The cut is logged as well, which brings the log to
    // two lines.
    ASSERT_EQ(cut.size(), node::kMaxPeerCandidates);
    EXPECT_EQ(cut.front().String(), "10.1.0.1:7000");
    EXPECT_EQ(cut.back().String(), "10.1.0.16:7000");
    EXPECT_EQ(log.With("отброшено").size(), 2u);
}

// A peer that only says "hi", a fixed number of times, and records what
// comes back.
TEST(Punch, HiOnlyPeerGetsThreeOkPerHiAndThePunchFails) {
    auto host = testing_support::HostLink(Export(), Socket());
    auto peer = testing_support::PeerLink(Export(), Socket());
    ASSERT_TRUE(host && peer);
    const base::SockAddr hostAddr = AddrOf((*host)->SocketForTests());
    const base::SockAddr peerAddr = AddrOf((*peer)->SocketForTests());
    // Both greetings are sent before the punch starts, so they already wait in the host's socket
    // queue when it begins to read.
    constexpr int kHis = 2;
    for (int i = 0; i < kHis; ++i)
        ASSERT_TRUE((*peer)->WriteTo(node::kUDPPunch, base::AsBytes("hi"), hostAddr));

    std::atomic<bool> stop{false};
    // Plain integers are enough: only the reader writes them, and they are read after the join.
    int oks = 0, his = 0;
    std::thread reader([&] {
        // Past the stop, what is already queued is still read.
        for (;;) {
            // The short deadline lets the loop look at the stop flag regularly. The flag is
            // checked only when a read brings nothing.
            auto d = (*peer)->Read(base::After(100ms));
            if (!d) {
                if (stop) break;
                continue;
            }
            const std::string p(d->Payload.begin(), d->Payload.end());
            oks += p == "ok";
            his += p == "hi";
        }
    });
    const std::vector<base::SockAddr> cands{peerAddr};
    auto r = node::Punch(**host, cands, 1s, {.Probe = 100ms, .Read = 100ms});
    stop = true;
    reader.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "прямой путь не пробился за 1s");
    // Two greetings make exactly six answers. The count is exact because the reader never replies
    // and so causes no further traffic.
    EXPECT_EQ(oks, 3 * kHis);
    EXPECT_GE(his, 2) << "the host probes in rounds";
    EXPECT_FALSE((*host)->Remote()) << "no peer without an ok";

    // An empty list is refused with an error of its own, not reported as a punch that ran out of
    // time.
    auto none = node::Punch(**host, {}, 1s);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "адреса собеседника неизвестны");
}

TEST(Punch, SucceedsAndStopsProbing) {
    auto host = testing_support::HostLink(Export(), Socket());
    auto peer = testing_support::PeerLink(Export(), Socket());
    ASSERT_TRUE(host && peer);
    const base::SockAddr peerAddr = AddrOf((*peer)->SocketForTests());

    // The peer answers the first "hi" with one "ok", then keeps listening.
    std::atomic<bool> stop{false};
    // Keeps the order of arrival, which the last checks depend on; the test reads it only after
    // joining the thread.
    std::vector<std::string> heard;
    std::thread scripted([&] {
        bool answered = false;
        for (;;) {
            auto d = (*peer)->Read(base::After(50ms));
            if (!d) {
                if (stop) break;
                continue;
            }
            heard.emplace_back(d->Payload.begin(), d->Payload.end());
            if (!answered && heard.back() == "hi") {
                answered = true;
                (void)(*peer)->WriteTo(node::kUDPPunch, base::AsBytes("ok"), d->From);
            }
        }
    });
    // An unreachable candidate first: the probe goes to every one.
    auto dead = Socket();
    // The first address is a bound socket that nobody reads, so the punch can succeed only if
    // probing goes on to the second.
    const std::vector<base::SockAddr> cands{AddrOf(*dead), peerAddr};
    auto r = node::Punch(**host, cands, 10s, {.Probe = 50ms, .Read = 50ms});
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->String(), peerAddr.String());
    // The punch also has to record the winner in the link, not only return it.
    ASSERT_TRUE((*host)->Remote());
    EXPECT_EQ((*host)->Remote()->String(), peerAddr.String());
    // Several probe periods later nothing more has come.
    std::this_thread::sleep_for(300ms);
    // The sleep before this covers six probe periods of 50 ms, enough for stray probes to show up.
    stop = true;
    scripted.join();
    ASSERT_FALSE(heard.empty());
    // This peer never says "hi", so the host's "ok" answers the peer's own "ok". A "hi" sent later
    // would stand after it in the list.
    EXPECT_EQ(heard.back(), "ok") << "the last datagram is the one ok";
    EXPECT_EQ(std::count(heard.begin(), heard.end(), "ok"), 1);
}

}  // namespace
