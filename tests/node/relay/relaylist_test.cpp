#include "node/relay/online.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "node/relay/client.h"
#include "node/relay/relayfixture.h"
#include "proto/p256.h"

namespace {

using namespace std::chrono_literals;
using relaytest::HelloJson;
using relaytest::RelayFixture;

std::vector<std::string> SentIDs(const std::string& event) {
    std::vector<std::string> ids;
    const base::Json hello = HelloJson(event);
    for (const auto& v : hello["ids"])
        ids.push_back(v.get<std::string>());
    return ids;
}

TEST_F(RelayFixture, OnlineCheckSendsOwnIDFirstWithoutRepeatsAtMost200) {
    Configure(relay->Addr());
    std::vector<std::string> ids{"", MyID(), "00000000000000aa", "00000000000000aa", ""};
    for (int i = 0; i < 250; ++i)
        ids.push_back(base::Format("%x", 0x1000000000000000ULL + i));
    EXPECT_TRUE(node::RelayOnline(hostEnv, ids).empty());

    auto hello = relay->Wait("hello check ");
    ASSERT_TRUE(hello);
    const std::vector<std::string> sent = SentIDs(*hello);
    ASSERT_EQ(sent.size(), 200u);
    EXPECT_EQ(sent[0], MyID());
    EXPECT_EQ(sent[1], "00000000000000aa");
    EXPECT_EQ(sent[2], ids[5]);
    EXPECT_EQ(sent[199], ids[5 + 197]);

    // Without an identity only the given IDs go out.
    hostEnv.SetIdentityForTests(nullptr);
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000bb", "00000000000000bb"}).empty());
    auto second = relay->Wait("hello check ", 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(SentIDs(*second), (std::vector<std::string>{"00000000000000bb"}));
    // Nothing to ask about: no connection at all.
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"", ""}).empty());
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000cc"}).empty());
    ASSERT_TRUE(relay->Wait("hello check ", 3));
    EXPECT_EQ(SentIDs(relay->Events("hello check ").back()),
              (std::vector<std::string>{"00000000000000cc"}));
}

TEST_F(RelayFixture, OnlineCheckReportsRegisteredHostsAndRefreshesOwnNumber) {
    Configure(relay->Addr());
    auto self = relaytest::RegisterFakePc(relay->Addr(), hostEnv.HostIdentity()->Pub);
    ASSERT_TRUE(self);
    std::vector<relaytest::FakePc> others;
    for (int i = 0; i < 2; ++i) {
        auto key = proto::P256Key::Generate();
        ASSERT_TRUE(key);
        auto pc = relaytest::RegisterFakePc(relay->Addr(), key->Public());
        ASSERT_TRUE(pc);
        others.push_back(std::move(*pc));
    }
    // The second one leaves: known to the relay, but offline.
    others[1].conn->Close();
    ASSERT_TRUE(relay->Wait("gone " + others[1].id));

    EXPECT_EQ(hostEnv.MyNumber(), 0);
    const auto online =
        node::RelayOnline(hostEnv, {others[0].id, others[1].id, "ffffffffffffffff"});
    EXPECT_EQ(online, (std::set<std::string>{others[0].id}));
    EXPECT_EQ(hostEnv.MyNumber(), self->num);
}

// The answer names every computer asked about: 200 long names make it far
// longer than an ordinary relay line, and it must still be read.
TEST_F(RelayFixture, OnlineCheckReadsALongAnswer) {
    Configure(relay->Addr());
    hostEnv.SetIdentityForTests(nullptr);  // all 200 places go to the known computers
    std::vector<relaytest::FakePc> pcs;
    std::vector<std::string> ids;
    std::size_t names = 0;
    for (std::size_t i = 0; i < node::kMaxOnlineCheck; ++i) {
        auto key = proto::P256Key::Generate();
        ASSERT_TRUE(key);
        // 1000 bytes of Cyrillic text each.
        std::string name = base::Format("Компьютер %d ", i);
        while (name.size() < 1000)
            name += "ж";
        names += name.size();
        auto pc = relaytest::RegisterFakePc(relay->Addr(), key->Public(), name);
        ASSERT_TRUE(pc) << i;
        ids.push_back(pc->id);
        pcs.push_back(std::move(*pc));
    }
    ASSERT_GT(names, 3 * node::kMaxRelayLine);

    const auto online = node::RelayOnline(hostEnv, ids);
    EXPECT_EQ(online, std::set<std::string>(ids.begin(), ids.end()));
}

TEST_F(RelayFixture, OnlineCheckReadsOnlyUsableEntries) {
    Configure(relay->Addr());
    const std::string own = MyID();
    ASSERT_TRUE(
        relay->Command("reply check "
                       R"({"ok":true,"error":"","code":"","pcs":[)"
                       R"({"id":"","num":5,"name":"","auth":false,"online":true},)"
                       R"({"id":"00000000000000aa","num":6,"name":"a","auth":true,"online":false},)"
                       R"({"id":"00000000000000bb","num":7,"name":"b","auth":true,"online":true},)"
                       R"({"id":")" +
                       own + R"(","num":123456789,"name":"me","auth":true,"online":true}]})"));
    const auto online = node::RelayOnline(hostEnv, {"00000000000000aa", "00000000000000bb"});
    EXPECT_EQ(online, (std::set<std::string>{"00000000000000bb"}));
    EXPECT_EQ(hostEnv.MyNumber(), 123456789);
}

TEST_F(RelayFixture, OnlineCheckFailuresGiveNothing) {
    Configure(relay->Addr());
    const struct {
        const char* command;
    } cases[] = {
        {R"(reply check {"ok":false,"error":"перегружен","code":"relay-full"})"},
        {R"(reply check {"ok":true,"pcs":"many"})"},
        {"reply check not json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        ASSERT_TRUE(relay->Command(c.command));
        EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000aa"}).empty());
    }
    EXPECT_TRUE(log.With("Посредник").empty());
}

TEST_F(RelayFixture, OutdatedRelayIsLoggedOncePerProcess) {
    Configure(relay->Addr());
    ASSERT_TRUE(relay->Command(
        R"(reply check {"ok":false,"error":"неизвестная роль","code":"unknown-role"})"));
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000aa"}).empty());
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000aa"}).empty());
    EXPECT_EQ(
        log.With("устарел"),
        (std::vector<std::string>{"Посредник " + relay->Addr() +
                                  " устарел: не умеет проверять, кто на связи, — плитки будут "
                                  "показывать «не в сети», пока его не обновят"}));
}

TEST_F(RelayFixture, SilentRelayGivesAnEmptyAnswerWithinTheLimit) {
    Configure(relay->Addr());
    ASSERT_TRUE(relay->Command("silent check"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000aa"}, 300ms).empty());
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 3s);  // the limit given, not the 5 s default
    EXPECT_TRUE(relay->Wait("hello check "));
}

TEST_F(RelayFixture, OnlineCheckWithoutRelayGivesNothing) {
    if (!std::string_view(ZM_DEFAULT_RELAY_FOR_TEST).empty()) GTEST_SKIP() << "a relay is built in";
    Configure("");
    EXPECT_TRUE(node::RelayOnline(hostEnv, {"00000000000000aa"}).empty());
}

}  // namespace
