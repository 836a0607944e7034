// The real program in host mode, alone in namespace A of a NetnsPair (its
// services have their fixed ports to themselves), with a temporary HOME, a
// host password and the test relay beside it, reached on its own loopback.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "node/hostenv.h"
#include "node/settings.h"
#include "support/netns.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"

namespace apptest {

struct RelayedHost {
    // Why this machine cannot run it; empty when it can.
    std::string Unavailable() const {
        if (std::getenv("DISPLAY") == nullptr) return "needs an X display";
        if (!ns.Ok()) return "no network namespaces: " + ns.Error();
        return {};
    }

    // Starts the relay and the host, and waits until the host registered.
    void Start(const std::string& password) {
        std::thread([&] {
            ASSERT_TRUE(ns.EnterThread(testing_support::NetnsPair::A));
            relay = std::make_unique<testing_support::RelayProcess>(
                TEST_RELAY, testing_support::RelayProcess::Options{});
        }).join();
        ASSERT_TRUE(relay && relay->Ok());
        const std::string config = home / ".config";
        {
            node::HostEnv env;
            env.Shared()->UseSettings(config + "/Zelmoran/zelmoran.json");
            node::Settings s = env.Shared()->Settings.Get();
            s.Relay = relay->Addr();
            node::SetPassword(s, password);
            ASSERT_TRUE(env.Shared()->Settings.Save(s));
            ASSERT_TRUE(env.EnsureIdentity());
            id = env.HostIdentity()->ID;
        }
        ASSERT_GT(ns.Spawn(testing_support::NetnsPair::A, {ZELMORAN, "-serve"},
                           {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + config,
                            "XDG_STATE_HOME=" + home / ".state"}),
                  0);
        ASSERT_TRUE(relay->Wait("registered "));
    }

    testing_support::NetnsPair ns;
    testing_support::TempDir home;
    std::unique_ptr<testing_support::RelayProcess> relay;
    std::string id;  // the host's identity
};

}  // namespace apptest
