// A host in namespace A and a viewer in namespace B, joined by their own veth
// pair: discovery finds the real program, the MAC lookup learns A's card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "node/book/peers.h"
#include "node/hostenv.h"
#include "node/lan/mac.h"
#include "node/settings.h"
#include "proto/discover.h"
#include "support/netns.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::NetnsPair;

TEST(ReachNetns, ViewerInBFindsServeInA) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    NetnsPair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
    // The test relay runs in A too, so that the host there has a number: a
    // process started from a thread inside A lives in A.
    std::optional<testing_support::RelayProcess> relay;
    std::thread([&] {
        if (ns.EnterThread(NetnsPair::A))
            relay.emplace(TEST_RELAY, testing_support::RelayProcess::Options{});
    }).join();
    ASSERT_TRUE(relay && relay->Ok());

    testing_support::TempDir home;
    const std::string config = home / ".config";
    std::string id;
    {
        node::HostEnv env;
        env.Shared()->UseSettings(config + "/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Name = "Стол в A";
        s.Relay = relay->Addr();
        node::SetPassword(s, "correct horse battery staple");
        ASSERT_TRUE(env.Shared()->Settings.Save(s));
        ASSERT_TRUE(env.EnsureIdentity());
        id = env.HostIdentity()->ID;
    }
    ASSERT_GT(ns.Spawn(NetnsPair::A, {ZELMORAN, "-serve"},
                       {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                        "XDG_STATE_HOME=" + home / ".state"}),
              0);
    const auto registered = relay->Wait("registered " + id + " ", 1, 60s);
    ASSERT_TRUE(registered);
    const std::int64_t number = std::stoll(registered->substr(registered->rfind(' ') + 1));
    ASSERT_NE(number, 0);

    std::vector<proto::Discovered> found;
    std::thread viewer([&] {
        ASSERT_TRUE(ns.EnterThread(NetnsPair::B));
        // The host needs a moment to start; each search lasts one second.
        // The number may reach the host just after the relay reports it.
        for (int i = 0; i < 120 && (found.empty() || found[0].Num == 0); ++i)
            found = proto::DiscoverPeers(1s);
    });
    viewer.join();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], (proto::Discovered{id, "Стол в A", node::HostName(), NetnsPair::kAddr[0],
                                           true, number}));
}

TEST(ReachNetns, LookupMACLearnsTheNeighboursCard) {
    NetnsPair ns;
    if (!ns.Ok()) GTEST_SKIP() << "no network namespaces: " << ns.Error();
    const std::string want = ns.MAC(NetnsPair::A);
    ASSERT_EQ(want.size(), 17u);
    auto got = ns.Run(NetnsPair::B, [] {
        auto mac = node::lookupMAC(NetnsPair::kAddr[0]);
        return mac ? node::MACText(*mac) : "error: " + mac.error().Message();
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    // Nobody at .3: nothing to learn.
    auto none = ns.Run(NetnsPair::B, [] {
        auto mac = node::lookupMAC("10.199.7.3");
        return mac ? node::MACText(*mac) : mac.error().Message();
    });
    EXPECT_EQ(none, "адрес 10.199.7.3 в таблице соответствий не найден");
}

}  // namespace
