// Shared set-up of the relay tests: a test relay process, a temporary HOME
// with settings naming it, this host's identity and a log capture.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/linereader.h"
#include "base/log.h"
#include "base/net.h"
#include "node/hostenv.h"
#include "node/logcapture.h"
#include "node/relay/client.h"
#include "node/settings.h"
#include "proto/identity.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"

namespace relaytest {

using namespace std::chrono_literals;

inline constexpr char kPassword[] = "correct horse battery staple";
inline constexpr char kName[] = "Стол в «зале»";

// The process log, captured for one test.
using LogLines = nodetest::LogCapture;

// Times short enough for tests; silence stays long unless a test shortens it.
inline node::RelayTimes FastTimes() {
    node::RelayTimes t;
    t.Dial = 5s;
    t.Reply = 5s;
    t.KeepAlive = 30s;
    t.Silence = 60s;
    t.Write = 5s;
    t.Backoff = 50ms;
    t.DoubleBelow = 400ms;
    t.NoAddress = 50ms;
    t.NoPassword = 50ms;
    t.NoIdentity = 50ms;
    return t;
}

inline std::string MakeAddr(int port) {
    return "127.0.0.1:" + std::to_string(port);
}

// A host registered by hand on a raw connection: it never opens tunnels.
struct FakePc {
    std::unique_ptr<base::TcpConn> conn;
    std::string id;
    std::int64_t num = 0;
};

inline std::optional<FakePc> RegisterFakePc(const std::string& addr, const base::Bytes& pub,
                                            const std::string& name = "fake") {
    auto conn = base::Dial("tcp", addr, 5s);
    if (!conn) return std::nullopt;
    node::relayHello hello;
    hello.Role = "pc";
    hello.ID = proto::DeviceIDFromPub(pub);
    hello.Name = name;
    hello.Auth = true;
    hello.Key = pub;
    if (!base::WriteText(**conn, node::relayLine(node::ToJson(hello)))) return std::nullopt;
    (*conn)->SetReadDeadline(base::After(5s));
    // The fake host reads nothing after this line, so a reader of its own may
    // take more than the line.
    base::LineReader lines(**conn, node::RelayLines());
    auto line = lines.ReadLine();
    if (!line) return std::nullopt;
    auto reply = node::parseRelayReply(*line);
    if (!reply || !reply->OK) return std::nullopt;
    (*conn)->SetReadDeadline(base::kNoDeadline);
    return FakePc{std::move(*conn), hello.ID, reply->Num};
}

// The JSON of a relay event "hello ROLE LINE".
inline base::Json HelloJson(const std::string& event) {
    const auto space = event.find(' ', sizeof("hello ") - 1);
    auto j = base::ParseJson(event.substr(space + 1));
    return j ? *j : base::Json();
}

class RelayFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        hostEnv.Shared()->UseSettings(home / "settings.json");
        auto id = proto::LoadIdentity();
        ASSERT_TRUE(id) << id.error().Message();
        hostEnv.SetIdentityForTests(std::make_shared<const proto::Identity>(*id));
        StartRelay({});
    }

    void StartRelay(testing_support::RelayProcess::Options opt) {
        relay.reset();
        if (opt.state.empty()) opt.state = home / "relay-state";
        relay = std::make_unique<testing_support::RelayProcess>(TEST_RELAY, opt);
        ASSERT_TRUE(relay->Ok());
    }

    // Settings naming the relay, with or without a host password.
    void Configure(std::string relayAddr, bool password = true) {
        node::Settings s = hostEnv.Shared()->Settings.Get();
        s.Name = kName;
        s.Relay = std::move(relayAddr);
        node::SetPassword(s, password ? kPassword : "");
        ASSERT_TRUE(hostEnv.Shared()->Settings.Save(s));
    }

    std::string MyID() const { return hostEnv.HostIdentity()->ID; }

    testing_support::TempHome home;
    // The host's context: settings in the temporary HOME and an identity
    // that is not stored there.
    node::HostEnv hostEnv;
    LogLines log;
    std::unique_ptr<testing_support::RelayProcess> relay;
};

}  // namespace relaytest
