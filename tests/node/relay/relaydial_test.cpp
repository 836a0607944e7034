#include "node/relay/dial.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/linereader.h"
#include "base/net.h"
#include "node/relay/client.h"
#include "node/relay/relayfixture.h"
#include "node/service.h"
#include "proto/handshake.h"
#include "proto/p256.h"
#include "proto/refusal.h"

namespace {

using namespace std::chrono_literals;
using relaytest::FastTimes;
using relaytest::RelayFixture;

// The handshake derives the password key (PBKDF2, 120,000 rounds), which on
// a busy machine under the sanitizers takes seconds; the limit is generous so
// that only a handshake that fails, never a slow one, fails these tests.
constexpr auto kHandshakeLimit = 60s;

// A port nothing listens on.
int ClosedPort() {
    auto l = base::Listen("tcp4", "127.0.0.1:0");
    const int port = l ? (*l)->Port() : 1;
    return port;
}

TEST_F(RelayFixture, DialFailsEarlyWithoutRelayOrTarget) {
    Configure(relaytest::MakeAddr(ClosedPort()));
    auto none = node::RelayDial(hostEnv.Shared()->RelayAddress(), "", 0, "cmd");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "неизвестно, к кому подключаться");

    auto down = node::RelayDial(hostEnv.Shared()->RelayAddress(), "0123456789abcdef", 0, "cmd");
    ASSERT_FALSE(down);
    EXPECT_TRUE(down.error().Message().starts_with("посредник недоступен: "))
        << down.error().Message();
    ASSERT_NE(down.error().Cause(), nullptr);

    if (std::string_view(ZM_DEFAULT_RELAY_FOR_TEST).empty()) {
        Configure("  ");
        auto unset =
            node::RelayDial(hostEnv.Shared()->RelayAddress(), "0123456789abcdef", 0, "cmd");
        ASSERT_FALSE(unset);
        EXPECT_EQ(unset.error().Message(), "посредник не задан");
    }
}

TEST_F(RelayFixture, DialHelloCarriesOnlyWhatIsKnown) {
    Configure(relay->Addr());
    ASSERT_TRUE(relay->Command(
        R"(reply connect {"ok":false,"code":"peer-offline","error":"не на связи"})"));
    const struct {
        const char* id;
        std::int64_t num;
        const char* channel;
        const char* want;
    } cases[] = {
        {"0123456789abcdef", 0, "files",
         R"({"role":"connect","ver":1,"id":"0123456789abcdef","service":"files"})"},
        {"", 123456789, "audio", R"({"role":"connect","ver":1,"num":123456789,"service":"audio"})"},
        {"0123456789abcdef", 987654321, "screen",
         R"({"role":"connect","ver":1,"id":"0123456789abcdef","num":987654321,"service":"screen"})"},
    };
    std::size_t n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_FALSE(node::RelayDial(hostEnv.Shared()->RelayAddress(), c.id, c.num, c.channel));
        auto hello = relay->Wait("hello connect ", ++n);
        ASSERT_TRUE(hello);
        EXPECT_EQ(*hello, std::string("hello connect ") + c.want);
    }
}

TEST_F(RelayFixture, RefusalsReachTheViewerWithTheirCodes) {
    StartRelay({.tunnelWaitMs = 300});
    Configure(relay->Addr());
    // A registered host that never opens its half of a connection.
    auto key = proto::P256Key::Generate();
    ASSERT_TRUE(key);
    auto silentHost = relaytest::RegisterFakePc(relay->Addr(), key->Public());
    ASSERT_TRUE(silentHost);
    auto bannedKey = proto::P256Key::Generate();
    ASSERT_TRUE(bannedKey);
    auto bannedHost = relaytest::RegisterFakePc(relay->Addr(), bannedKey->Public());
    ASSERT_TRUE(bannedHost);
    ASSERT_TRUE(relay->Command("ban " + bannedHost->id));

    const struct {
        const char* name;
        std::string id;
        std::int64_t num;
        const char* override;  // a reply the relay gives instead of its own
        const char* wantCode;
        const char* wantText;
    } cases[] = {
        {"offline", "ffffffffffffffff", 0, nullptr, "peer-offline", "компьютер не на связи"},
        {"offline number", "", 111111111, nullptr, "peer-offline", "компьютер не на связи"},
        {"no tunnel", silentHost->id, 0, nullptr, "no-tunnel",
         "компьютер не открыл встречное соединение"},
        {"no tunnel by number", "", silentHost->num, nullptr, "no-tunnel",
         "компьютер не открыл встречное соединение"},
        {"banned", bannedHost->id, 0, nullptr, "banned", "слишком много неудачных попыток пароля"},
        {"relay full", "ffffffffffffffff", 0,
         R"({"ok":false,"code":"relay-full","error":"занято"})", "relay-full", "занято"},
        {"no reason", "ffffffffffffffff", 0, R"({"ok":false})", "",
         "посредник отказал без объяснения"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(relay->Command(c.override ? std::string("reply connect ") + c.override
                                              : std::string("normal connect")));
        auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), c.id, c.num, "cmd");
        ASSERT_FALSE(conn);
        EXPECT_EQ(proto::CodeOf(conn.error()), c.wantCode);
        EXPECT_EQ(conn.error().Message(), c.wantText);
    }
}

TEST_F(RelayFixture, SilentRelayFailsTheDialAtItsDeadline) {
    Configure(relay->Addr());
    ASSERT_TRUE(relay->Command("silent connect"));
    node::RelayDialTimes t;
    t.Reply = 300ms;
    auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), "0123456789abcdef", 0, "cmd", t);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Message(), "посредник не ответил: i/o timeout");
    EXPECT_TRUE(base::Is(conn.error(), base::kTimeout));
}

std::string ReadLine(base::Conn& c) {
    c.SetReadDeadline(base::After(10s));
    base::LineReader lines(c, 64 * 1024);
    return lines.ReadLine().value_or("");
}

// Bytes the relay sends right behind its reply are the host's first bytes;
// none may be lost to the reading of the reply.
TEST_F(RelayFixture, BytesAfterTheReplyStayInTheConnection) {
    auto listener = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(listener);
    Configure((*listener)->Addr());
    std::thread fakeRelay([&] {
        auto c = (*listener)->Accept();
        if (!c) return;
        (void)ReadLine(**c);
        (void)base::WriteText(**c, "{\"ok\":true}\nfrom the host");
        (*c)->CloseWriteForTests();
        (*c)->SetReadDeadline(base::After(10s));
        std::uint8_t b = 0;
        while ((*c)->Read({&b, 1})) {
        }
    });
    auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), "0123456789abcdef", 0, "cmd");
    ASSERT_TRUE(conn) << conn.error().Message();
    std::string got;
    std::uint8_t buf[64];
    (*conn)->SetReadDeadline(base::After(10s));
    while (auto n = (*conn)->Read(buf))
        got.append(reinterpret_cast<char*>(buf), *n);
    EXPECT_EQ(got, "from the host");
    (*conn)->Close();
    fakeRelay.join();
}

// ---- the whole road: relay, secure handshake with the host password, data ----

// A host service on env as the real ones run a tunnel: the handshake with the
// relayed flag, a failed one noted, then one line answered with the channel's
// name.
node::Relay::TunnelFunc ServeSecure(node::HostEnv& env) {
    return [&env](const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
        auto secure = proto::ServerHandshake(*conn, true, env.Credentials(), kHandshakeLimit);
        if (!secure) {
            node::NoteHandshakeFailure(*conn, secure.error());
            conn->Close();
            return;
        }
        const std::string got = ReadLine(**secure);
        (void)base::WriteText(**secure, channel + " got " + got + "\n");
        conn->Close();
    };
}

TEST_F(RelayFixture, ViewerReachesTheHostThroughTheRelay) {
    StartRelay({.challenge = true});
    Configure(relay->Addr());
    node::Relay host(hostEnv, ServeSecure(hostEnv), FastTimes());
    host.Start();
    ASSERT_TRUE(relay->Wait("registered "));
    ASSERT_TRUE(log.Wait("зарегистрированы"));

    const struct {
        bool byNumber;
        const char* channel;
    } cases[] = {{true, "screen"}, {false, "cmd"}, {true, "files"}, {false, "audio"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        auto raw = c.byNumber
                       ? node::RelayDial(hostEnv.Shared()->RelayAddress(), "", hostEnv.MyNumber(),
                                         c.channel)
                       : node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, c.channel);
        ASSERT_TRUE(raw) << raw.error().Message();
        auto secure =
            proto::ClientHandshakeVia(**raw, MyID(), relaytest::kPassword, true, kHandshakeLimit);
        ASSERT_TRUE(secure) << secure.error().Message();
        EXPECT_EQ((*secure)->PeerID(), MyID());
        ASSERT_TRUE(base::WriteText(**secure, "ping\n"));
        EXPECT_EQ(ReadLine(**secure), std::string(c.channel) + " got ping");
    }
    EXPECT_EQ(relay->Count("authfail "), 0u);
}

TEST_F(RelayFixture, WrongPasswordThroughTheRelayIsReportedOnce) {
    Configure(relay->Addr());
    node::RelayTimes t = FastTimes();
    t.KeepAlive = 100ms;
    node::Relay host(hostEnv, ServeSecure(hostEnv), t);
    host.Start();
    ASSERT_TRUE(relay->Wait("registered "));

    auto raw = node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, "cmd");
    ASSERT_TRUE(raw) << raw.error().Message();
    auto secure =
        proto::ClientHandshakeVia(**raw, MyID(), "not the password at all", true, kHandshakeLimit);
    ASSERT_FALSE(secure);
    EXPECT_EQ(proto::CodeOf(secure.error()), "bad-password");
    (*raw)->Close();  // as a viewer does: the host then ends its side with a failed check
    auto tunnel = relay->Wait("tunnel ");
    ASSERT_TRUE(tunnel);
    auto report = relay->Wait("authfail ");
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, "authfail " + tunnel->substr(7, tunnel->find(' ', 7) - 7));
    const std::size_t alive = relay->Count("keepalive ");
    ASSERT_TRUE(relay->Wait("keepalive ", alive + 1));
    EXPECT_EQ(relay->Count("authfail "), 1u);
}

}  // namespace
