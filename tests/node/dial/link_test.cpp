#include "node/dial/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "base/done.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/relay/client.h"
#include "node/relay/relayfixture.h"
#include "node/service.h"
#include "proto/handshake.h"
#include "proto/refusal.h"
#include "support/blackhole.h"
#include "support/linkroute.h"

namespace {

using namespace std::chrono_literals;
using relaytest::FastTimes;
using relaytest::RelayFixture;

// The password key's derivation takes seconds on a busy machine under the
// sanitizers; only a failing handshake, never a slow one, may fail a test.
constexpr auto kHandshakeLimit = 60s;

node::LinkTimes Times() {
    node::LinkTimes t;
    t.Handshake = kHandshakeLimit;
    t.Dial = 60s;
    t.Relay.Dial = 60s;
    t.Relay.Reply = 60s;
    return t;
}

std::string ReadLine(base::Conn& c) {
    c.SetReadDeadline(base::After(20s));
    base::LineReader lines(c, 64 * 1024);
    return lines.ReadLine().value_or("");
}

// The host side of one connection as a service runs it: the handshake (its
// failure noted for the relay), then one line answered with the channel.
void Serve(node::HostEnv& env, base::Conn& conn, bool relayed, const std::string& channel) {
    auto secure = proto::ServerHandshake(conn, relayed, env.Credentials(), kHandshakeLimit);
    if (!secure) {
        node::NoteHandshakeFailure(conn, secure.error());
        conn.Close();
        return;
    }
    const std::string got = ReadLine(**secure);
    (void)base::WriteText(**secure, channel + " got " + got + "\n");
    // Until the viewer hangs up, so that it may test the stream after the line.
    std::uint8_t b = 0;
    while ((*secure)->Read({&b, 1})) {
    }
    conn.Close();
}

// A host listening directly on loopback (at addr), serving every connection
// as Serve does on a thread of its own; or, silent, holding every connection
// unread.
class DirectHost {
  public:
    DirectHost(node::HostEnv& env, bool silent, const char* network = "tcp4",
               const char* addr = "127.0.0.1:0") {
        auto ln = base::Listen(network, addr);
        EXPECT_TRUE(ln);
        if (!ln) return;
        listener_ = std::move(*ln);
        accept_ = std::thread([this, &env, silent] {
            while (auto c = listener_->Accept()) {
                std::shared_ptr<base::TcpConn> conn = std::move(*c);
                std::lock_guard lock(mu_);
                conns_.push_back(conn);
                accepted.Raise();
                if (silent) continue;
                sessions_.emplace_back([&env, conn] { Serve(env, *conn, false, "direct"); });
            }
        });
    }
    ~DirectHost() {
        if (listener_) listener_->Close();
        if (accept_.joinable()) accept_.join();
        std::lock_guard lock(mu_);
        for (auto& c : conns_)
            c->Close();
        for (auto& t : sessions_)
            t.join();
    }
    std::string Addr() const { return listener_ ? listener_->Addr() : ""; }

    base::Done accepted;

  private:
    std::unique_ptr<base::TcpListener> listener_;
    std::thread accept_;
    std::mutex mu_;
    std::vector<std::shared_ptr<base::TcpConn>> conns_;
    std::vector<std::thread> sessions_;
};

class LinkTest : public RelayFixture {
  protected:
    void SetUp() override {
        RelayFixture::SetUp();
        StartRelay({.challenge = true});
        Configure(relay->Addr());
        host_ = std::make_unique<node::Relay>(
            hostEnv,
            [this](const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
                Serve(hostEnv, *conn, true, channel);
            },
            FastTimes());
        host_->Start();
        ASSERT_TRUE(relay->Wait("registered "));
        ASSERT_TRUE(log.Wait("зарегистрированы"));
    }
    void TearDown() override { host_.reset(); }

    std::unique_ptr<node::Relay> host_;
};

TEST_F(LinkTest, EveryRouteReachesTheService) {
    DirectHost direct(hostEnv, false);
    const struct {
        const char* name;
        node::LinkRoute route;
        node::HostService service;
        const char* answer;  // the service's first word
        bool relayed;
    } cases[] = {
        {"direct", testing_support::RouteTo(direct.Addr(), MyID()), node::HostService::Cmd,
         "direct", false},
        {"direct, any host", testing_support::RouteTo(direct.Addr()), node::HostService::Screen,
         "direct", false},
        {"relay by ID",
         {.Relay = relay->Addr(), .ID = MyID()},
         node::HostService::Screen,
         "screen",
         true},
        {"relay by number",
         {.Relay = relay->Addr(), .Num = hostEnv.MyNumber()},
         node::HostService::Files,
         "files",
         true},
    };
    node::Link link(Times());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = link.Open(c.route, c.service, relaytest::kPassword);
        ASSERT_TRUE(conn) << conn.error().Message();
        EXPECT_EQ((*conn)->Secure().PeerID(), MyID());
        EXPECT_EQ((*conn)->Relayed(), c.relayed);
        ASSERT_TRUE(base::WriteText(**conn, "ping\n"));
        EXPECT_EQ(ReadLine(**conn), std::string(c.answer) + " got ping");
    }
    EXPECT_EQ(relay->Count("authfail "), 0u);
}

TEST_F(LinkTest, WrongPasswordIsRefusedOnEveryRoute) {
    DirectHost direct(hostEnv, false);
    const struct {
        const char* name;
        node::LinkRoute route;
    } cases[] = {
        {"direct", testing_support::RouteTo(direct.Addr(), MyID())},
        {"relay", {.Relay = relay->Addr(), .ID = MyID()}},
    };
    node::Link link(Times());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto conn = link.Open(c.route, node::HostService::Cmd, "not the password at all");
        ASSERT_FALSE(conn);
        EXPECT_EQ(proto::CodeOf(conn.error()), "bad-password") << conn.error().Message();
    }
    // The relayed failure reaches the relay as the host's report.
    EXPECT_TRUE(relay->Wait("authfail "));
}

// Stop ends an Open wherever it waits: a connect that is never answered, a
// relay that never answers, a host that never answers the handshake. No
// time limit could end these first: every one is a minute.
TEST_F(LinkTest, StopEndsAnOpenWhereverItWaits) {
    testing_support::Blackhole hole;
    ASSERT_TRUE(hole.ok());
    DirectHost silent(hostEnv, true);
    ASSERT_TRUE(relay->Command("silent connect"));
    const struct {
        const char* name;
        node::LinkRoute route;
        std::function<bool()> underWay;
    } cases[] = {
        {"connect", testing_support::RouteTo(hole.Addr()), [&] { return hole.WaitConnecting(); }},
        {"relay answer",
         {.Relay = relay->Addr(), .ID = MyID()},
         [&] { return relay->Wait("hello connect ").has_value(); }},
        {"handshake", testing_support::RouteTo(silent.Addr()),
         [&] { return silent.accepted.WaitFor(20s); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node::Link link(Times());
        std::optional<base::Result<std::unique_ptr<node::LinkConn>>> got;
        std::thread opener(
            [&] { got = link.Open(c.route, node::HostService::Cmd, relaytest::kPassword); });
        const bool underWay = c.underWay();
        link.Stop();
        opener.join();
        ASSERT_TRUE(underWay);
        ASSERT_TRUE(got && !*got);
        EXPECT_TRUE(base::Is(got->error(), base::kClosed));
        EXPECT_EQ(got->error().Message(), "отменено");

        // Every later Open fails at once.
        auto again = link.Open(c.route, node::HostService::Cmd, relaytest::kPassword);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().Message(), "отменено");
    }
}

// Stop closes the streams Open handed out, on either route.
TEST_F(LinkTest, StopClosesTheStreamsHandedOut) {
    DirectHost direct(hostEnv, false);
    const struct {
        const char* name;
        node::LinkRoute route;
        node::HostService service;
        const char* answer;
    } cases[] = {
        {"direct", testing_support::RouteTo(direct.Addr(), MyID()), node::HostService::Cmd,
         "direct"},
        {"relay by number",
         {.Relay = relay->Addr(), .Num = hostEnv.MyNumber()},
         node::HostService::Audio,
         "audio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node::Link link(Times());
        auto conn = link.Open(c.route, c.service, relaytest::kPassword);
        ASSERT_TRUE(conn) << conn.error().Message();
        ASSERT_TRUE(base::WriteText(**conn, "ping\n"));
        EXPECT_EQ(ReadLine(**conn), std::string(c.answer) + " got ping");
        std::optional<base::Result<std::size_t>> read;
        std::thread reader([&] {
            std::uint8_t b = 0;
            read = (*conn)->Read({&b, 1});  // the host sends nothing more unasked
        });
        link.Stop();
        reader.join();
        ASSERT_TRUE(read && !*read);
        EXPECT_TRUE(base::Is(read->error(), base::kClosed)) << read->error().Message();
    }
}

// An IPv6 address is dialled as one: the route's host is bracketed with its
// port.
TEST_F(LinkTest, OpenOnIPv6Loopback) {
    if (auto l = base::Listen("tcp6", "[::1]:0"); !l) {
        GTEST_SKIP() << "no IPv6 loopback: " << l.error().Message();
    }
    DirectHost direct(hostEnv, false, "tcp6", "[::1]:0");
    const node::LinkRoute route = testing_support::RouteTo(direct.Addr(), MyID());
    ASSERT_EQ(route.Host, "::1");
    node::Link link(Times());
    auto conn = link.Open(route, node::HostService::Screen, relaytest::kPassword);
    ASSERT_TRUE(conn) << conn.error().Message();
    EXPECT_TRUE((*conn)->RemoteAddr().starts_with("[::1]:")) << (*conn)->RemoteAddr();
    ASSERT_TRUE(base::WriteText(**conn, "ping\n"));
    EXPECT_EQ(ReadLine(**conn), "direct got ping");
}

// A failed dial comes back as the dial's own error.
TEST_F(LinkTest, DialErrorsComeBackUnchanged) {
    auto free = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(free);
    const std::string addr = (*free)->Addr();
    free->reset();  // nothing listens there now
    auto dialed = base::Dial("tcp", addr, Times().Dial);
    ASSERT_FALSE(dialed);
    node::Link link(Times());
    auto opened =
        link.Open(testing_support::RouteTo(addr), node::HostService::Cmd, relaytest::kPassword);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().Message(), dialed.error().Message());
    EXPECT_NE(opened.error().Message(), "отменено");
}

}  // namespace
