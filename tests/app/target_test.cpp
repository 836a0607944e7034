/*
 * Follows a connection from typed text to a working service. ParseTarget and ResolveTarget turn a
 * number, address or known peer into an entry, and Link::Dial opens the connection for a route,
 * directly or through a relay. The dial tests use real sockets: a complete host with a relay
 * process, an IPv6 listener, and an address that does not answer. Link::Stop is checked both
 * during a dial and after one.
 */
#include "node/dial/target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>

#include "app/host/hostmode.h"
#include "app/init.h"
#include "app/portlog.h"
#include "app/text/uilang.h"
#include "base/linereader.h"
#include "base/log.h"
#include "lang/lang.h"
#include "node/book/peers.h"
#include "node/dial/link.h"
#include "platform/x11platform.h"
#include "proto/handshake.h"
#include "support/blackhole.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;

class RouteTest : public ::testing::Test {
  protected:
    // The languages are registered before one is chosen, and the parse test needs both steps: it
    // compares messages with lang::T.
    void SetUp() override {
        app::registerLangs();
        lang::Set("en");
    }
};

TEST_F(RouteTest, ParseTargetTable) {
    testing_support::TempDir dir;
    auto book = node::LoadPeers(dir / "peers.json");
    // Gives the number 987654321 an owner, so that row must come back with the stored ID and name,
    // while 123456789 keeps the typed text as its name.
    book->Remember("known", 987654321, "Office", "");
    struct Case {
        const char* text;
        const char* failKey;  // "" on success
        std::int64_t number;
        std::string id, name, addr;
    } cases[] = {
        {"", "main.target.empty", 0, "", "", ""},
        {"  \t ", "main.target.empty", 0, "", "", ""},
        {"0", "main.target.digits", 0, "", "", ""},
        {"-12", "main.target.digits", 0, "", "", ""},
        {"000 000 000", "main.target.digits", 0, "", "", ""},
        {"hello", "main.target.bad", 0, "", "", ""},
        {"12a", "main.target.bad", 0, "", "", ""},
        {"99999999999999999999", "main.target.bad", 0, "", "", ""},
        {" 123 456 789 ", "", 123456789, "", "123 456 789", ""},
        {"42", "", 42, "", "42", ""},
        {"987654321", "", 987654321, "known", "Office", ""},
        {" 192.168.1.5 ", "", 0, "", "192.168.1.5", "192.168.1.5"},
        {"host.lan:8889", "", 0, "", "host.lan:8889", "host.lan:8889"},
        {"::1", "", 0, "", "::1", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const node::Target t = node::ParseTarget(c.text, *book, app::catalogueTranslator());
        // An empty failKey marks a row that must succeed. The twenty-digit row does not fit
        // std::int64_t and is expected to be refused as bad text, not as a wrong number.
        if (*c.failKey != 0) {
            EXPECT_FALSE(t.Ok);
            EXPECT_EQ(t.Message, lang::T(c.failKey));
            // Without this, a lookup that merely handed the key back would pass the comparison
            // above.
            EXPECT_NE(t.Message, c.failKey);
            continue;
        }
        EXPECT_TRUE(t.Ok);
        EXPECT_EQ(t.Message, "");
        EXPECT_EQ(t.Entry.Peer.Number, c.number);
        EXPECT_EQ(t.Entry.Peer.ID, c.id);
        EXPECT_EQ(t.Entry.Peer.Name, c.name);
        EXPECT_EQ(t.Entry.Addr, c.addr);
    }
}

TEST_F(RouteTest, ResolveTargetRunsDiscoveryOnlyForNumbers) {
    node::Book book("");
    int runs = 0;
    // Counts its calls through runs, which is how the test sees whether a search took place.
    const node::Discoverer discover = [&] {
        ++runs;
        return std::vector<proto::Discovered>{
            {.ID = "abc", .Name = "lan box", .Addr = "10.1.1.1", .Auth = true, .Num = 123456789}};
    };
    auto t = node::ResolveTarget("123 456 789", std::nullopt, book, discover);
    EXPECT_EQ(runs, 1);
    ASSERT_TRUE(t.Ok);
    EXPECT_TRUE(t.Entry.OnLAN);
    EXPECT_TRUE(t.Entry.ByNumber);
    EXPECT_EQ(t.Entry.Peer.ID, "abc");
    EXPECT_EQ(t.Entry.Addr, "10.1.1.1");

    // An address needs no search, so the count stays at 1 and Checked stays false.
    auto ip = node::ResolveTarget("10.9.9.9", std::nullopt, book, discover);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(ip.Entry.OnLAN);
    EXPECT_FALSE(ip.Entry.Checked);

    // An empty list differs from nullopt: it means a search was already made and found nothing. So
    // discover is not called again, and the entry is Checked but not OnLAN.
    auto given = node::ResolveTarget("123456789", std::vector<proto::Discovered>{}, book, discover);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(given.Entry.Checked);
    EXPECT_FALSE(given.Entry.OnLAN);

    auto bad = node::ResolveTarget("nonsense", std::nullopt, book, discover);
    EXPECT_FALSE(bad.Ok);
    EXPECT_EQ(runs, 1);
}

using apptest::PortLog;
using apptest::ReadLine;

// The program's host mode with a relay: every route reaches the service it
// is dialled for.
TEST_F(RouteTest, LinkDialReachesTheServiceOnEveryRoute) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    testing_support::TempHome home;
    testing_support::RelayProcess relay(TEST_RELAY, {});
    ASSERT_TRUE(relay.Ok());
    node::HostEnv env;
    app::initState(env);
    ASSERT_TRUE(env.EnsureIdentity());
    const std::string password = "correct horse battery staple";
    node::Settings s = env.SharedSettings.Get();
    // The relay and password are saved before HostMode::Open, so the host starts with both.
    s.Relay = relay.Addr();
    node::SetPassword(s, password);
    ASSERT_TRUE(env.SharedSettings.Save(s));
    const std::string id = env.HostIdentity()->ID;

    PortLog ports;
    platform::X11Platform platform;
    auto host = app::HostMode::Open(env, platform);
    ASSERT_TRUE(host) << host.error().Message();
    base::Status result;
    // Port 0 lets the system choose free ports, so the real ones must be read from the log. result
    // is written by this thread and read only after join.
    std::thread run([&] { result = (*host)->Run({"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0"}); });
    const int cmdPort = ports.Wait("Пульт");
    const int screenPort = ports.Wait("Экран");
    ASSERT_NE(cmdPort, 0);
    ASSERT_NE(screenPort, 0);
    // The relayed route can be dialled only once the host is known to the relay.
    ASSERT_TRUE(relay.Wait("registered "));

    node::Link link;
    // Does the handshake, sends a stream request and returns the first answer line. Failures come
    // back as text too, so the caller's search for the codec fails.
    const auto screenHeader = [&](base::Conn& raw, bool relayed) {
        auto c = proto::ClientHandshakeVia(raw, id, password, relayed);
        if (!c) return "handshake: " + c.error().Message();
        if (!base::WriteText(**c, "{\"w\":320,\"q\":50,\"fps\":5,\"codec\":\"jpeg\"}\n"))
            return std::string("write failed");
        return ReadLine(**c);
    };

    const node::LinkRoute direct{
        .Host = "127.0.0.1", .Ports = {.Cmd = cmdPort, .Screen = screenPort}, .ID = id};
    const node::LinkRoute relayed{.Relay = relay.Addr(), .ID = id};
    for (const auto& route : {direct, relayed}) {
        SCOPED_TRACE(route.Relayed() ? "relayed" : "direct");
        auto screen = link.Dial(route, node::HostService::Screen);
        ASSERT_TRUE(screen) << screen.error().Message();
        EXPECT_NE(screenHeader(**screen, route.Relayed()).find("\"codec\":\"jpeg\""),
                  std::string::npos);
        // A second dial on the same link while the screen connection is still open. Unlike the
        // screen service, this one sends its state without being asked.
        auto other = link.Dial(route, node::HostService::Cmd);
        ASSERT_TRUE(other) << other.error().Message();
        auto cmd = proto::ClientHandshakeVia(**other, id, password, route.Relayed());
        ASSERT_TRUE(cmd) << cmd.error().Message();
        EXPECT_NE(ReadLine(**cmd).find("\"t\":\"state\""), std::string::npos);
    }

    (*host)->Stop();
    run.join();
    EXPECT_TRUE(result) << result.error().Message();
}

TEST_F(RouteTest, LinkDialOnIPv6Loopback) {
    auto l = base::Listen("tcp6", "[::1]:0");
    if (!l) GTEST_SKIP() << "no IPv6 loopback: " << l.error().Message();
    node::Link link;
    {
        auto c = link.Dial({.Host = "::1", .Ports = {.Screen = (*l)->Port()}},
                           node::HostService::Screen);
        ASSERT_TRUE(c) << c.error().Message();
        auto in = (*l)->Accept();
        ASSERT_TRUE(in);
        // The address the client reports must be the one the listener accepted on, with the IPv6
        // part in brackets.
        EXPECT_EQ((*c)->RemoteAddr(), (*in)->LocalAddr());
        EXPECT_TRUE((*c)->RemoteAddr().starts_with("[::1]:"));
    }
}

// Stop ends a dial that would otherwise wait its whole limit, and closes a
// connection already handed out.
TEST_F(RouteTest, LinkDialEndsOnStop) {
    testing_support::Blackhole hole;
    ASSERT_TRUE(hole.ok());
    const int holePort = std::stoi(hole.Addr().substr(hole.Addr().rfind(':') + 1));
    {
        node::LinkTimes times;
        // Far longer than the test should take, so a dial that ends early was ended by Stop and
        // not by its own limit.
        times.Dial = 60s;
        node::Link link(times);
        std::optional<base::Result<std::unique_ptr<base::Conn>>> got;
        std::thread opener([&] {
            got = link.Dial({.Host = "127.0.0.1", .Ports = {.Screen = holePort}},
                            node::HostService::Screen);
        });
        // Stop must meet a dial in progress. The outcome is kept and asserted only after join,
        // because leaving the test with a joinable std::thread would terminate the program.
        const bool underWay = hole.WaitConnecting();
        link.Stop();
        opener.join();
        ASSERT_TRUE(underWay);
        ASSERT_TRUE(got && !*got);
        EXPECT_TRUE(base::Is(got->error(), base::kClosed));
        EXPECT_EQ(got->error().Message(), "отменено");
    }

    auto l = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(l);
    node::Link link;
    auto c =
        link.Dial({.Host = "127.0.0.1", .Ports = {.Cmd = (*l)->Port()}}, node::HostService::Cmd);
    ASSERT_TRUE(c) << c.error().Message();
    auto in = (*l)->Accept();
    ASSERT_TRUE(in);
    // The accepted side stays open and sends nothing, so the read below can end with kClosed only
    // because Stop closed this end.
    link.Stop();
    std::uint8_t b = 0;
    auto read = (*c)->Read({&b, 1});
    ASSERT_FALSE(read);
    EXPECT_TRUE(base::Is(read.error(), base::kClosed)) << read.error().Message();
}

}  // namespace
