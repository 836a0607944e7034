/*
 * Checks how host and viewer deal with the relay, from address rules and message text up to
 * registration, back-off, tunnels and reports of failed passwords. The early tests call the
 * writing and parsing functions directly. The fixture tests configure an address, start a
 * node::Relay against a test relay and steer that relay with Command. They judge the outcome by
 * two growing records, the relay's event lines and the host's log, and so wait for a line before
 * they count or read what should precede it.
 */
#include "node/relay/client.h"
#include "node/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "base/base64.h"
#include "base/net.h"
#include "node/relay/control.h"
#include "node/relay/dial.h"
#include "node/relay/relayfixture.h"
#include "proto/refusal.h"
#include "support/textconn.h"

namespace {

using namespace std::chrono_literals;
using relaytest::FastTimes;
using relaytest::HelloJson;
using relaytest::RelayFixture;

// ---- addresses -------------------------------------------------------------

TEST(RelayAddrTest, Rule) {
    // Surrounding white space goes, and port 8890 is added where none is given. A bare IPv6
    // address has colons but no port, so "::1" becomes "[::1]:8890", while "[::1]:9000" already
    // has one and stays. A blank address stays empty and does not turn into ":8890".
    const struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"10.0.0.7", "10.0.0.7:8890"},
        {"relay.example:443", "relay.example:443"},
        {"relay.example", "relay.example:8890"},
        {"fe80::1", "[fe80::1]:8890"},
        {"::1", "[::1]:8890"},
        {"[::1]:9000", "[::1]:9000"},
        {"  relay.example \t", "relay.example:8890"},
        {"", ""},
        {"  \n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(node::RelayAddr(c.in), c.want);
    }
}

TEST(RelayAddressTest, SettingTrimmedElseBuiltIn) {
    testing_support::TempHome home;
    node::HostEnv env;
    env.Shared()->UseSettings(home / "settings.json");
    // Settings that name no relay fall back to the address built in, which may itself be empty.
    EXPECT_EQ(env.Shared()->RelayAddress(), ZM_DEFAULT_RELAY_FOR_TEST);
    node::Settings s;
    s.Relay = "  relay.example:7000 ";
    ASSERT_TRUE(env.Shared()->Settings.Save(s));
    EXPECT_EQ(env.Shared()->RelayAddress(), "relay.example:7000");
}

// ---- messages --------------------------------------------------------------

TEST(RelayMessagesTest, HelloKeysInOrderAndEmptyOnesLeftOut) {
    // One struct serves all the roles, so fields left empty must vanish from the line or the roles
    // would carry each other's keys. "ver" appears without being set here. Angle brackets are
    // escaped, while Cyrillic letters go out as they are, and the key bytes 1, 2, 3 become the
    // Base64 text "AQID".
    node::relayHello pc;
    pc.Role = "pc";
    pc.ID = "0123456789abcdef";
    pc.Name = "<Кухня>";
    pc.Auth = true;
    pc.Key = {1, 2, 3};
    EXPECT_EQ(
        node::relayLine(node::ToJson(pc)),
        "{\"role\":\"pc\",\"ver\":1,\"id\":\"0123456789abcdef\",\"name\":\"\\u003cКухня\\u003e\","
        "\"auth\":true,\"key\":\"AQID\"}\n");

    node::relayHello tunnel;
    tunnel.Role = "tunnel";
    tunnel.Session = "s1";
    EXPECT_EQ(node::relayLine(node::ToJson(tunnel)),
              "{\"role\":\"tunnel\",\"ver\":1,\"session\":\"s1\"}\n");

    // A viewer that knows only the number sends no "id" key at all, not an empty one.
    node::relayHello connect;
    connect.Role = "connect";
    connect.Num = 123456789;
    connect.Service = "screen";
    EXPECT_EQ(node::relayLine(node::ToJson(connect)),
              "{\"role\":\"connect\",\"ver\":1,\"num\":123456789,\"service\":\"screen\"}\n");

    node::relayHello check;
    check.Role = "check";
    check.IDs = {"a", "b"};
    EXPECT_EQ(node::relayLine(node::ToJson(check)),
              "{\"role\":\"check\",\"ver\":1,\"ids\":[\"a\",\"b\"]}\n");

    // The command word comes from the struct's own default; the caller fills in the session alone.
    EXPECT_EQ(node::relayLine(node::ToJson(node::relayAuthFail{.Session = "s9"})),
              "{\"cmd\":\"authfail\",\"session\":\"s9\"}\n");
    EXPECT_EQ(node::relayLine(node::ToJson(node::relayProof{.Proof = {0xff}})),
              "{\"proof\":\"/w==\"}\n");
    // Even an empty object gets its LF, which is what ends a message for the reader.
    EXPECT_EQ(node::relayLine(base::Json::object()), "{}\n");
}

TEST(RelayMessagesTest, RepliesAndCommandsParse) {
    // The unknown key "x" must not make the reply unreadable.
    auto r = node::parseRelayReply(
        R"({"ok":true,"challenge":"AQID","key":"BA==","num":123456789,"x":1})");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->OK);
    EXPECT_EQ(r->Challenge, (base::Bytes{1, 2, 3}));
    EXPECT_EQ(r->Key, (base::Bytes{4}));
    EXPECT_EQ(r->Num, 123456789);

    auto c = node::parseRelayCommand(R"({"cmd":"tunnel","session":"abc","service":"screen"})");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Cmd, "tunnel");
    EXPECT_EQ(c->Session, "abc");
    EXPECT_EQ(c->Service, "screen");

    auto check = node::parseRelayCheckReply(
        R"({"ok":true,"error":"","code":"","pcs":[{"id":"a","num":5,"name":"n","auth":true,"online":true}]})");
    ASSERT_TRUE(check);
    ASSERT_EQ(check->PCs.size(), 1u);
    EXPECT_EQ(check->PCs[0].ID, "a");
    EXPECT_EQ(check->PCs[0].Num, 5);
    EXPECT_TRUE(check->PCs[0].Online);

    // In order: an empty line, an array, a flag of the wrong type, a fractional number, text that
    // is not Base64, and an object cut short. Each fails the parse instead of giving a half-filled
    // reply.
    for (const char* bad : {"", "[]", "{\"ok\":\"yes\"}", "{\"num\":1.5}",
                            "{\"challenge\":\"***\"}", "{\"ok\":true"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(node::parseRelayReply(bad));
    }
    // A wrong type inside one list entry fails the whole answer; the entry is not skipped.
    EXPECT_FALSE(node::parseRelayCheckReply(R"({"ok":true,"pcs":[{"id":7}]})"));
}

// Every message read back as written; known lines from the tests above read
// as the messages that wrote them.
TEST(RelayMessagesTest, EveryMessageRoundTrips) {
    // Writes m as a line, takes off the LF, since the parsers are given the line without it, and
    // compares the parsed message with m as a whole. A failed ASSERT leaves this lambda only, so
    // the remaining messages are still tried.
    const auto Back = [](const auto& m, auto parse) {
        const std::string line = node::relayLine(node::ToJson(m));
        SCOPED_TRACE(line);
        ASSERT_EQ(line.back(), '\n');
        auto got = parse(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, m);
    };
    // The row with version 7 shows that the version is read from the line and not just left at its
    // default of 1.
    for (const node::relayHello& m : {
             node::relayHello{.Role = "pc",
            .ID = "0123456789abcdef",
            .Name = "<Кухня>",
            .Auth = true,
            .Key = {1, 2, 3}},
             node::relayHello{.Role = "tunnel", .Session = "s1"},
             node::relayHello{.Role = "connect", .ID = "ab", .Num = 123456789, .Service = "screen"},
             node::relayHello{.Role = "check", .IDs = {"a", "b"}},
             node::relayHello{.Role = "pc", .Ver = 7},
         }) {
        Back(m, node::parseRelayHelloForTests);
    }
    // The default reply is included because the fields left out of the text must read back as
    // their defaults.
    for (const node::relayReply& m : {
             node::relayReply{},
             node::relayReply{.OK = true, .Challenge = {9, 8}, .Key = {4}, .Num = 5},
             node::relayReply{
                 .Error = "нет", .Code = "banned", .ID = "x", .Name = "n", .Auth = true},
         }) {
        Back(m, node::parseRelayReply);
    }
    Back(node::relayProof{.Proof = {0xff, 0}}, node::parseRelayProofForTests);
    Back(node::relayCommand{.Cmd = "tunnel", .Session = "abc", .Service = "files"},
         node::parseRelayCommand);
    Back(node::relayAuthFail{.Session = "s9"}, node::parseRelayAuthFailForTests);
    Back(node::relayCheckReply{}, node::parseRelayCheckReply);
    Back(
        node::relayCheckReply{
            .OK = true,
            .PCs = {{.ID = "a", .Num = 5, .Name = "n", .Auth = true, .Online = true}, {.ID = "b"}}},
        node::parseRelayCheckReply);

    auto fail = node::parseRelayAuthFailForTests(R"({"cmd":"authfail","session":"s9"})");
    ASSERT_TRUE(fail);
    EXPECT_EQ(*fail, node::relayAuthFail{.Session = "s9"});
    auto hello = node::parseRelayHelloForTests(
        R"({"role":"connect","ver":1,"num":123456789,"service":"screen"})");
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (node::relayHello{.Role = "connect", .Num = 123456789, .Service = "screen"}));
    // Without "cmd" the line is no authfail; wrong types fail.
    auto bare = node::parseRelayAuthFailForTests(R"({"session":"s9"})");
    ASSERT_TRUE(bare);
    // The struct's default "authfail" must not stand in for a key the sender left out.
    EXPECT_EQ(bare->Cmd, "");
    for (const char* bad :
         {"", "[]", R"({"cmd":1})", R"({"session":false})", R"({"cmd":"authfail")"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(node::parseRelayAuthFailForTests(bad));
    }
}

// A known code passes through with its text, and a refusal without text gets a fixed sentence.
// Without a code, the exact text "компьютер не на связи" still yields peer-offline. An unknown
// code is dropped, and the shorter text "не на связи" is not enough to derive one.
TEST(RelayMessagesTest, RefusalCarriesTheRelayCode) {
    const struct {
        const char* code;
        const char* text;
        const char* wantCode;
        const char* wantText;
    } cases[] = {
        {"banned", "слишком много попыток", "banned", "слишком много попыток"},
        {"", "", "", "посредник отказал без объяснения"},
        {"", "компьютер не на связи", "peer-offline", "компьютер не на связи"},
        {"something-new", "не на связи", "", "не на связи"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const base::Error err = node::relayRefused(c.code, c.text);
        EXPECT_EQ(proto::CodeOf(err), c.wantCode);
        EXPECT_EQ(err.Message(), c.wantText);
    }
}

// ---- line reader -------------------------------------------------------------

// An endless line: the relay's own limit and text, and no unbounded buffering.
TEST(RelayLines, LineOverTheCapFailsWithoutBufferingItAll) {
    // No LF anywhere, so only the length limit can end the read.
    testing_support::TextConn endless(std::string(node::kMaxRelayLine + 100000, 'x'));
    base::LineReader lines(endless, node::RelayLines());
    auto r = lines.ReadLine();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "строка от посредника длиннее 65536 байт");
    // Allows the reader one buffer of 4096 past the limit: at most 69632 of the 165536 bytes on
    // offer.
    EXPECT_LE(endless.Served(), node::kMaxRelayLine + 4096);
}

// ---- the test relay's UDP echo -----------------------------------------------

TEST_F(RelayFixture, TestRelayEchoesTheSendersAddress) {
    auto udp = base::ListenPacket("udp4", "127.0.0.1:0");
    ASSERT_TRUE(udp);
    auto to = base::ResolveAddr("udp4", relay->Addr());
    ASSERT_TRUE(to);
    // The request is 64 bytes long: the 8-byte mark, eight bytes numbered 1 to 8, and zeros. The
    // numbered bytes all differ, so an echo that moved them would show.
    base::Bytes req(64, 0);
    std::copy_n("ZLMUDP01", 8, req.begin());
    for (int i = 0; i < 8; ++i)
        req[8 + i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE((*udp)->WriteTo(req, *to));
    (*udp)->SetReadDeadline(base::After(5s));
    std::uint8_t buf[256];
    auto got = (*udp)->ReadFrom(buf);
    ASSERT_TRUE(got);
    // 16 bytes of the request echoed, 16 of address and 2 of port.
    ASSERT_EQ(got->size, 34u);
    EXPECT_TRUE(std::equal(req.begin(), req.begin() + 16, buf));
    const std::uint8_t mapped[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 127, 0, 0, 1};
    EXPECT_TRUE(std::equal(mapped, mapped + 16, buf + 16));
    // The port is sent high byte first: 195 and 80 would mean 195 * 256 + 80 = 50000.
    EXPECT_EQ(buf[32] * 256 + buf[33], (*udp)->Port());
}

// ---- registration ------------------------------------------------------------

class RelayRegisterTest : public RelayFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(RelayRegisterTest, RegistersAndKeepsItsNumber) {
    const bool challenge = GetParam();
    StartRelay({.challenge = challenge});
    Configure(relay->Addr());
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();

    auto reg = relay->Wait("registered ");
    ASSERT_TRUE(reg);
    // The number is whatever follows the last space. The comparison below then proves that the
    // event holds the ID and this number and nothing more.
    const std::string num = reg->substr(reg->rfind(' ') + 1);
    EXPECT_EQ(*reg, "registered " + MyID() + " " + num);
    // The relay may report the registration before the host has read the reply. The host's own log
    // line shows that it has, so MyNumber can be compared after it.
    ASSERT_TRUE(log.Wait("зарегистрированы"));
    EXPECT_EQ(std::to_string(hostEnv.MyNumber()), num);
    EXPECT_EQ(log.With("зарегистрированы").front(),
              "Посредник " + relay->Addr() + ": зарегистрированы как " +
                  base::Quote(relaytest::kName) + ", номер " + num + " (ключ " + MyID() + ")");
    if (challenge) {
        EXPECT_EQ(relay->Count("proof ok " + MyID()), 1u);
    }

    // The keys are collected in the order base::Json holds them, and the comparison below is
    // sensitive to that order.
    const base::Json hello = HelloJson(relay->Events("hello pc").front());
    std::vector<std::string> keys;
    for (auto it = hello.begin(); it != hello.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"role", "ver", "id", "name", "auth", "key"}));
    EXPECT_EQ(hello["ver"], 1);
    EXPECT_EQ(hello["name"], relaytest::kName);
    // Configure sets a password unless told otherwise, and the hello says so.
    EXPECT_EQ(hello["auth"], true);
    EXPECT_EQ(hello["key"], base::Base64Encode(hostEnv.HostIdentity()->Pub));
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutChallenge, RelayRegisterTest, ::testing::Bool());

TEST_F(RelayFixture, NumberSurvivesARelayRestart) {
    Configure(relay->Addr());
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();
    auto first = relay->Wait("registered ");
    ASSERT_TRUE(first);
    ASSERT_TRUE(log.Wait("зарегистрированы"));
    const std::int64_t num = hostEnv.MyNumber();
    ASSERT_NE(num, 0);

    // The new relay has to come up on the same port, because the host keeps dialing the address it
    // was configured with.
    const int port = relay->Port();
    relay->Stop();
    // The session ends with the relay, the number stays.
    ASSERT_TRUE(log.Wait("Посредник (" + relaytest::MakeAddr(port) + "): "));
    EXPECT_EQ(hostEnv.MyNumber(), num);

    StartRelay({.port = port});
    auto again = relay->Wait("registered ");
    ASSERT_TRUE(again);
    // Comparing the whole event covers both ID and number.
    EXPECT_EQ(*again, *first);
    // The first registration's line is still in the log, so the second one makes two.
    ASSERT_TRUE(log.Wait("зарегистрированы", 2));
    EXPECT_EQ(hostEnv.MyNumber(), num);
}

TEST_F(RelayFixture, WaitsForAPasswordBeforeRegistering) {
    Configure(relay->Addr(), false);
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();
    const std::string notice = "Посредник: не подключаюсь без пароля — задайте его в настройках";
    // Three notices show that the host keeps checking instead of giving up after the first.
    ASSERT_TRUE(log.Wait(notice, 3));
    EXPECT_EQ(relay->Count("hello "), 0u);

    // The running host must pick up the new password by itself; it is not restarted here.
    Configure(relay->Addr(), true);
    EXPECT_TRUE(relay->Wait("registered " + MyID()));
}

TEST_F(RelayFixture, WaitsForTheIdentityAndForARelay) {
    Configure("");
    hostEnv.SetIdentityForTests(nullptr);
    // Only a build without a relay address of its own can reach the idle state, so this part
    // depends on the build.
    if (std::string_view(ZM_DEFAULT_RELAY_FOR_TEST).empty()) {
        // No relay named and none built in: nothing happens, not even a log line.
        node::Relay host(hostEnv, {}, FastTimes());
        host.Start();
        // There is no event to wait for when nothing should happen, so the test gives the loop
        // time to do something wrong.
        std::this_thread::sleep_for(200ms);
        host.Stop();
        EXPECT_TRUE(log.With("Посредник").empty());
    }

    Configure(relay->Addr());
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();
    // The second notice shows the loop still waiting for the identity, and the check below that no
    // hello went out meanwhile.
    EXPECT_TRUE(log.Wait("Посредник: ключ компьютера ещё не создан — жду", 2));
    EXPECT_EQ(relay->Count("hello "), 0u);
}

// ---- failures and the back-off -------------------------------------------------

// The pauses the loop announced, in order.
std::vector<std::string> Pauses(const relaytest::LogLines& log) {
    std::vector<std::string> out;
    for (const auto& l : log.With(", повтор через "))
        out.push_back(l.substr(l.rfind(' ') + 1));
    return out;
}

TEST_F(RelayFixture, BackOffDoublesAndResetsAfterALongSession) {
    Configure(relay->Addr());
    // Sets a fixed answer to every host's hello, so each attempt fails at once until "normal pc"
    // lifts it.
    ASSERT_TRUE(relay->Command(
        R"(reply pc {"ok":false,"code":"too-many","error":"слишком много запросов"})"));
    node::RelayTimes t = FastTimes();
    t.Backoff = 20ms;
    // A pause doubles only while it is below this limit. From 20 ms it goes 40, 80, 160, and 160
    // is still below 200, so it doubles once more to 320 and stays there.
    t.DoubleBelow = 200ms;
    // Shorter than the silence limit below, so a session that ends through silence has lasted long
    // enough to reset the pause.
    t.LongSession = 500ms;
    t.Silence = 1s;  // each registered session ends after a second of silence
    node::Relay host(hostEnv, {}, t);
    host.Start();

    ASSERT_TRUE(log.Wait(", повтор через ", 8));
    EXPECT_EQ(log.With(", повтор через ").front(),
              "Посредник (" + relay->Addr() + "): слишком много запросов, повтор через 20ms");
    std::vector<std::string> quick = Pauses(log);
    // The loop goes on while the log is read and may have added more pauses, so only the first
    // eight are compared.
    quick.resize(8);
    EXPECT_EQ(quick, (std::vector<std::string>{"20ms", "40ms", "80ms", "160ms", "320ms", "320ms",
                                               "320ms", "320ms"}));

    ASSERT_TRUE(relay->Command("normal pc"));
    ASSERT_TRUE(log.Wait("зарегистрированы"));
    ASSERT_TRUE(log.Wait("i/o timeout, повтор через"));
    const auto after = log.With("i/o timeout, повтор через");
    // Back at 20 ms: without the reset this line would say 320ms.
    EXPECT_EQ(after.front(), "Посредник (" + relay->Addr() + "): i/o timeout, повтор через 20ms");
}

TEST_F(RelayFixture, SilentRelayEndsTheSessionAndTheHostComesBack) {
    Configure(relay->Addr());
    node::RelayTimes t = FastTimes();
    // Three keep-alive periods long, so the host has sent several of its own before the limit
    // strikes.
    t.Silence = 300ms;
    t.KeepAlive = 100ms;
    node::Relay host(hostEnv, {}, t);
    host.Start();
    ASSERT_TRUE(relay->Wait("registered ", 1));
    // Keep-alives do not count as the relay speaking.
    ASSERT_TRUE(relay->Wait("keepalive " + MyID(), 2));
    ASSERT_TRUE(relay->Wait("gone " + MyID()));
    // The second registration proves that a timeout ends the session but not the loop.
    EXPECT_TRUE(relay->Wait("registered ", 2));
    // Backoff is not set in this test, so the pause is the one FastTimes gives.
    EXPECT_TRUE(log.Wait("): i/o timeout, повтор через 50ms"));
}

TEST_F(RelayFixture, RelayLineOverTheCapEndsTheSession) {
    Configure(relay->Addr());
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();
    ASSERT_TRUE(relay->Wait("registered "));
    // 200000 bytes are well over the limit of 65536, so the host must give up in the middle of the
    // line.
    ASSERT_TRUE(relay->Command("flood 200000"));
    ASSERT_TRUE(log.Wait("строка от посредника длиннее 65536 байт"));
    EXPECT_EQ(log.With("строка от посредника").front(),
              "Посредник (" + relay->Addr() +
                  "): строка от посредника длиннее 65536 байт, повтор через 50ms");
    EXPECT_TRUE(relay->Wait("registered ", 2));
}

TEST_F(RelayFixture, RefusedOrBrokenRegistrations) {
    Configure(relay->Addr());
    const struct {
        const char* reply;
        const char* wantLog;
    } cases[] = {
        {R"({"ok":false})", "посредник отказал без объяснения"},
        {R"({"ok":false,"code":"banned","error":"доступ закрыт"})", "доступ закрыт"},
        {"not json", "посредник отказал без объяснения"},
        // A key that is not a curve point is refused before any proof is written.
        {R"({"ok":true,"challenge":"AQID","key":"BAAA"})",
         "ключ посредника не читается: это не точка кривой P-256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        ASSERT_TRUE(relay->Command(std::string("reply pc ") + c.reply));
        // Both counts are taken before the host starts, because the records grow from row to row.
        // Two rows even expect the same log text, so a plain wait for it would be satisfied by the
        // earlier row.
        const std::size_t closed = relay->Count("closed pc");
        const std::string want = std::string("): ") + c.wantLog + ", повтор через";
        const std::size_t seen = log.With(want).size();
        node::Relay host(hostEnv, {}, FastTimes());
        host.Start();
        EXPECT_TRUE(log.Wait(want, seen + 1));
        // Stopped before the next row changes the fixed answer, so no attempt of this host can run
        // into it.
        host.Stop();
        // Once the relay has reported the close, a line sent after the hello would have been
        // reported as well.
        ASSERT_TRUE(relay->Wait("closed pc", closed + 1));
        EXPECT_EQ(relay->Count("line pc"), 0u);  // no proof, nothing after the hello
        // A refused host must not end up with a number.
        EXPECT_EQ(hostEnv.MyNumber(), 0);
    }
}

// ---- tunnels -------------------------------------------------------------------

// A host's services as host mode wires them: "screen" to the screen service,
// every other channel to the command service. Each service echoes one line
// prefixed with its own name.
class Services {
  public:
    // The returned function keeps a pointer to this object, so a Services must be declared before
    // the Relay that uses it and thus outlive it.
    node::Relay::TunnelFunc Dispatch() {
        return [this](const std::string& channel, std::unique_ptr<node::TunnelConn> conn) {
            const std::string service = channel == "screen" ? "screen" : "cmd";
            {
                // Tunnels are served away from the test thread, which reads the list through
                // Served. The entry is made before the echo is written, so a viewer that has its
                // answer will also find the entry.
                std::lock_guard lock(mu_);
                served_.push_back(channel + "->" + service);
            }
            EXPECT_NE(conn->TCP(), nullptr);
            std::string got;
            std::uint8_t b = 0;
            // One byte at a time, so nothing past the LF is taken. A failed read ends the loop
            // too, and whatever came is echoed.
            while (conn->Read({&b, 1}) && b != '\n')
                got.push_back(static_cast<char>(b));
            (void)base::WriteText(*conn, service + ":" + got + "\n");
            // The close lets the viewer's ReadAll finish at once instead of at its deadline.
            conn->Close();
        };
    }
    std::vector<std::string> Served() {
        std::lock_guard lock(mu_);
        return served_;
    }

  private:
    std::mutex mu_;
    std::vector<std::string> served_;
};

// Collects everything until a read fails. The end of the stream, an error and the deadline look
// alike to the caller, and the 10 s cover the whole transfer, not each read.
std::string ReadAll(base::Conn& c) {
    std::string out;
    std::uint8_t buf[256];
    c.SetReadDeadline(base::After(10s));
    while (auto n = c.Read(buf))
        out.append(reinterpret_cast<char*>(buf), *n);
    return out;
}

TEST_F(RelayFixture, TunnelsReachTheServiceForTheirChannel) {
    Configure(relay->Addr());
    Services services;
    node::Relay host(hostEnv, services.Dispatch(), FastTimes());
    host.Start();
    ASSERT_TRUE(log.Wait("зарегистрированы"));  // MyNumber is known from here on
    // Lines the host does not act on are skipped.
    ASSERT_TRUE(relay->Command(R"(send {"cmd":"ping","session":"x","service":"cmd"})"));
    ASSERT_TRUE(relay->Command("send garbage"));

    const struct {
        const char* channel;
        bool byNumber;
        const char* want;
    } cases[] = {
        {"screen", true, "screen:hello screen\n"},
        {"cmd", false, "cmd:hello cmd\n"},
        {"audio", false, "cmd:hello audio\n"},
        {"whatever", true, "cmd:hello whatever\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.channel);
        // RelayDial takes either an ID or a number; the one not used is passed as "" or 0.
        auto conn = c.byNumber
                        ? node::RelayDial(hostEnv.Shared()->RelayAddress(), "", hostEnv.MyNumber(),
                                          c.channel)
                        : node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, c.channel);
        ASSERT_TRUE(conn) << conn.error().Message();
        ASSERT_TRUE(base::WriteText(**conn, std::string("hello ") + c.channel + "\n"));
        EXPECT_EQ(ReadAll(**conn), c.want);
    }
    // The order is fixed because each tunnel is read to its end before the next one is dialed.
    EXPECT_EQ(services.Served(), (std::vector<std::string>{"screen->screen", "cmd->cmd",
                                                           "audio->cmd", "whatever->cmd"}));
    // The relay's event lines come through a pipe and may trail the data.
    ASSERT_TRUE(relay->Wait("hello tunnel ", 4));
    const auto tunnels = relay->Events("hello tunnel ");
    ASSERT_EQ(tunnels.size(), 4u);
    const base::Json first = HelloJson(tunnels[0]);
    // Role, version and session, with no ID or name: the session alone ties the tunnel to the
    // viewer's request.
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(first["ver"], 1);
    EXPECT_FALSE(first["session"].get<std::string>().empty());
    EXPECT_EQ(relay->Count("gone "), 0u);  // one control session throughout
}

TEST_F(RelayFixture, TunnelWithoutADispatchIsClosed) {
    Configure(relay->Addr());
    // The empty braces are an empty tunnel function, so there is nobody to hand a connection to.
    node::Relay host(hostEnv, {}, FastTimes());
    host.Start();
    ASSERT_TRUE(relay->Wait("registered "));
    // The dial itself succeeds. The viewer learns that nobody serves it only from the connection
    // closing without a byte.
    auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, "screen");
    ASSERT_TRUE(conn) << conn.error().Message();
    EXPECT_EQ(ReadAll(**conn), "");
    EXPECT_TRUE(log.Wait("Посредник: соединение для службы \"screen\" отдавать некому"));
}

TEST_F(RelayFixture, StopEndsTunnelsStillBeingServed) {
    Configure(relay->Addr());
    std::atomic<bool> serving{false};
    // Held by pointer so that the test can destroy the host at a chosen moment, while the viewer's
    // connection still exists.
    auto host = std::make_unique<node::Relay>(
        hostEnv,
        [&](const std::string&, std::unique_ptr<node::TunnelConn> conn) {
            serving = true;
            std::uint8_t b = 0;
            // The viewer sends nothing, so this read blocks until the host's shutdown ends the
            // connection.
            while (conn->Read({&b, 1})) {
            }
        },
        FastTimes());
    host->Start();
    ASSERT_TRUE(relay->Wait("registered "));
    auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, "cmd");
    ASSERT_TRUE(conn);
    ASSERT_TRUE(relay->Wait("tunnel "));
    // Without this wait the host could be destroyed before the service function had begun to read,
    // and the blocked case would not be tested.
    while (!serving)
        std::this_thread::sleep_for(10ms);
    host.reset();  // returns only once the blocked service has been woken and joined
    EXPECT_EQ(ReadAll(**conn), "");
}

// ---- failed passwords ------------------------------------------------------------

TEST_F(RelayFixture, FailedPasswordsAreReportedOncePerTunnel) {
    Configure(relay->Addr());
    // A wrong password and a missing proof count as failed attempts and give one report per
    // tunnel, however many follow. A viewer that was merely told a password is needed is not
    // reported, nor is another failure, nor one on a connection that is not a tunnel.
    const struct {
        const char* name;
        std::vector<const char*> codes;
        bool tunnel;
        std::size_t want;
    } cases[] = {
        {"two bad passwords", {"bad-password", "bad-password"}, true, 1},
        {"missing proof then bad password", {"no-proof", "bad-password"}, true, 1},
        {"password needed", {"need-password"}, true, 0},
        {"other failure", {"bad-key", ""}, true, 0},
        {"direct connection", {"bad-password"}, false, 0},
    };
    // The relay's events pile up over all the rows, so these running totals say which registration
    // and which tunnel belong to the current one.
    std::size_t registrations = 0, tunnels = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        node::RelayTimes t = FastTimes();
        // Keeps the wait for the next keep-alive at the end of each row short.
        t.KeepAlive = 100ms;
        auto direct = base::Dial("tcp", relay->Addr(), 5s);  // any connection that is no tunnel
        ASSERT_TRUE(direct);
        node::Relay host(
            hostEnv,
            [&](const std::string&, std::unique_ptr<node::TunnelConn> conn) {
                // Every row dials a tunnel, but the last one reports the failure on the plain
                // connection, which must be told apart by its type.
                base::Conn& target = c.tunnel ? static_cast<base::Conn&>(*conn) : **direct;
                for (const char* code : c.codes) {
                    node::NoteHandshakeFailure(target, proto::Refuse(code, base::Error("нет")));
                }
            },
            t);
        host.Start();
        ASSERT_TRUE(relay->Wait("registered ", ++registrations));
        // Reports from earlier rows are still in the record; only those beyond this count belong
        // to this tunnel.
        const std::size_t before = relay->Count("authfail ");
        auto conn = node::RelayDial(hostEnv.Shared()->RelayAddress(), MyID(), 0, "cmd");
        ASSERT_TRUE(conn);
        auto tunnel = relay->Wait("tunnel ", ++tunnels);
        ASSERT_TRUE(tunnel);
        EXPECT_EQ(ReadAll(**conn), "");  // the service has returned
        // Lines on the control connection keep their order: once a keep-alive
        // written after the service returned has arrived, every report has too.
        const std::size_t alive = relay->Count("keepalive ");
        ASSERT_TRUE(relay->Wait("keepalive ", alive + 1));
        const auto reports = relay->Events("authfail ");
        ASSERT_EQ(reports.size() - before, c.want);
        if (c.want == 1) {
            // The session stands between "tunnel " and the next space. In "tunnel s1 ab" it starts
            // at 7, the space is at 9, and 9 - 7 = 2 characters give "s1".
            const std::string session = tunnel->substr(7, tunnel->find(' ', 7) - 7);
            EXPECT_EQ(reports.back(), "authfail " + session);
        }
    }
}

TEST(NoteHandshakeFailureTest, ReportThatCannotBeSentIsLoggedOnce) {
    relaytest::LogLines log;
    // Never given a connection, so each attempt to report through it has to fail.
    auto control = std::make_shared<node::relayControl>(1s);  // no control connection
    auto listener = base::Listen("tcp4", "127.0.0.1:0");
    ASSERT_TRUE(listener);
    // TunnelConn needs a real TCP connection underneath. The listener never has to accept it,
    // since the system completes the connection by itself.
    auto tcp = base::Dial("tcp", (*listener)->Addr(), 5s);
    ASSERT_TRUE(tcp);
    node::TunnelConn conn(std::shared_ptr<base::TcpConn>(std::move(*tcp)), "s-1", control);
    node::NoteHandshakeFailure(conn, proto::Refuse("bad-password", base::Error("нет")));
    // The tunnel has used up its one report even though it could not be sent, so this second
    // failure must add no line to the log.
    node::NoteHandshakeFailure(conn, proto::Refuse("bad-password", base::Error("нет")));
    EXPECT_EQ(
        log.With("Посредник"),
        (std::vector<std::string>{
            "Посредник: о неверном пароле по сеансу s-1 не доложить: связи с посредником нет"}));
}

}  // namespace
