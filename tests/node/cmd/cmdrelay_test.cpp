#include <gtest/gtest.h>

#include "node/cmd/cmdharness.h"
#include "node/relay/client.h"
#include "node/relay/relayfixture.h"
#include "proto/refusal.h"

namespace {

using namespace std::chrono_literals;
using nodetest::CmdHost;
using nodetest::StateLine;
using nodetest::Viewer;
using relaytest::FastTimes;
using relaytest::kPassword;
using relaytest::RelayFixture;
using Lines = std::vector<std::string>;

// Host mode's dispatch for this test: every relayed channel goes to the
// command service.
node::Relay::TunnelFunc ToCommands(node::Commands& cmds) {
    return [&cmds](const std::string&, std::unique_ptr<node::TunnelConn> conn) {
        (void)cmds.Shell().ServeConn(*conn, true);
    };
}

TEST_F(RelayFixture, CommandSessionThroughTheCmdChannel) {
    Configure(relay->Addr());
    CmdHost host(hostEnv);
    node::Relay relayClient(hostEnv, ToCommands(host.cmds), FastTimes());
    relayClient.Start();
    ASSERT_TRUE(log.Wait("зарегистрированы"));

    std::optional<base::Error> why;
    auto v =
        Viewer::Open({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()}, kPassword, &why);
    ASSERT_TRUE(v) << why->Message();
    // The state at once, with this host's relay number.
    auto state = v->Line();
    ASSERT_TRUE(state);
    auto m = node::DecodeStateMsg(*state);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->T, "state");
    EXPECT_EQ(m->Num, hostEnv.MyNumber());
    EXPECT_NE(m->Num, 0);

    v->Send(R"({"t":"moveto","fx":0.5,"fy":0.5})"
            "\n");
    v->Send(R"({"t":"press","b":"middle"})"
            "\n");
    v->Send(R"({"t":"nosuch"})"
            "\n");
    EXPECT_EQ(
        v->Sync(),
        Lines{R"({"t":"error","v":0,"error":"команда \"nosuch\" на этой машине не поддержана"})"});
    EXPECT_EQ(host.TakeCalls(), (Lines{"MoveTo 0 0.5 0.5", "Press middle"}));
    v->Close();
    EXPECT_TRUE(host.input->log.WaitFor({"Release middle"}));
    relayClient.Stop();
}

TEST_F(RelayFixture, RelayedViewerWithoutThePasswordIsTurnedAway) {
    Configure(relay->Addr());
    CmdHost host(hostEnv);
    node::Relay relayClient(hostEnv, ToCommands(host.cmds), FastTimes());
    relayClient.Start();
    ASSERT_TRUE(log.Wait("зарегистрированы"));

    std::optional<base::Error> why;
    EXPECT_FALSE(Viewer::Open({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()},
                              "not the password", &why));
    ASSERT_TRUE(why);
    EXPECT_EQ(proto::CodeOf(*why), "bad-password") << why->Message();
    ASSERT_TRUE(log.Wait("Пульт: рукопожатие с "));
    // Reported to the relay as a failed password on that tunnel.
    EXPECT_TRUE(relay->Wait("authfail "));
    EXPECT_TRUE(host.TakeCalls().empty());
    relayClient.Stop();
}

// Stop closes the sessions that run on the relay's tunnel threads and
// returns only once they have ended: each has let go of what its viewer
// held, and the service may go while the tunnels' threads still run
// (AddressSanitizer would catch a session or the shell still using it).
TEST_F(RelayFixture, StopWaitsForSessionsOnRelayTunnels) {
    Configure(relay->Addr());
    auto input = std::make_shared<nodetest::SlowReleaseInput>();
    auto cmds = std::make_unique<node::Commands>(hostEnv);
    cmds->Input = input;
    node::Relay relayClient(hostEnv, ToCommands(*cmds), FastTimes());
    relayClient.Start();
    ASSERT_TRUE(log.Wait("зарегистрированы"));

    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i < 2; ++i) {
        std::optional<base::Error> why;
        auto v = Viewer::Open({.Relay = hostEnv.Shared()->RelayAddress(), .ID = MyID()}, kPassword,
                              &why);
        ASSERT_TRUE(v) << why->Message();
        v->Send(R"({"t":"press","b":"left"})"
                "\n");
        // Commands run in order: once the answer to "udp" is here, the
        // press is done.
        for (const std::string& l : v->Sync())
            ASSERT_FALSE(l.starts_with("(")) << l;
        viewers.push_back(std::move(v));
    }
    ASSERT_FALSE(input->released.load());

    cmds->Stop();
    EXPECT_TRUE(input->released.load());
    for (auto& v : viewers)
        EXPECT_TRUE(v->Ended());
    cmds.reset();
    relayClient.Stop();
}

}  // namespace
