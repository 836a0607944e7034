#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "app/host/hostmode.h"
#include "app/init.h"
#include "app/portlog.h"
#include "base/linereader.h"
#include "base/log.h"
#include "base/net.h"
#include "desk/permissions.h"
#include "node/dial/link.h"
#include "node/settings.h"
#include "platform/x11platform.h"
#include "proto/identity.h"
#include "proto/refusal.h"
#include "support/relayprocess.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;

using apptest::PortLog;
using apptest::ReadLine;

// Every service on a free loopback port.
const app::ServeAddrs kLoopback{"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0",
                                "127.0.0.1:0"};
// A small JPEG stream, as a viewer asks for one.
constexpr std::string_view kScreenAsk = "{\"w\":320,\"q\":50,\"fps\":5,\"codec\":\"jpeg\"}\n";

// The platform host mode runs on: this display's back-ends, no clipboard.
platform::X11Platform& ThisPlatform() {
    static platform::X11Platform p;
    return p;
}

// Host mode on this display over env, which gets its state and identity
// first; env's home is the caller's.
base::Result<std::unique_ptr<app::HostMode>> OpenHost(node::HostEnv& env) {
    app::initState(*env.Shared());
    if (auto id = env.EnsureIdentity(); !id) return base::Fail(id.error());
    return app::HostMode::Open(env, ThisPlatform());
}

// Host mode opened on this display (in a home of its own) and running on
// loopback ports until Stop, which gives what Run returned.
class LoopbackHost {
  public:
    LoopbackHost() : host_(OpenHost(env_)) {
        if (host_) run_ = std::thread([this] { result_ = (*host_)->Run(kLoopback); });
    }
    ~LoopbackHost() { Stop(); }
    LoopbackHost(const LoopbackHost&) = delete;
    LoopbackHost& operator=(const LoopbackHost&) = delete;

    // Empty when host mode opened, else why not.
    std::string Failure() const { return host_ ? "" : host_.error().Message(); }
    // The port the named service listens on; 0 when it did not say.
    int Port(const std::string& service) { return ports_.Wait(service); }
    base::Status Stop() {
        if (run_.joinable()) {
            (*host_)->Stop();
            run_.join();
        }
        return result_;
    }

  private:
    testing_support::TempHome home_;
    node::HostEnv env_;
    PortLog ports_;  // before Run, which logs the ports
    base::Result<std::unique_ptr<app::HostMode>> host_;
    base::Status result_;
    std::thread run_;
};

// The program's host mode on this display: a viewer reaches the command
// service and the screen service through the secure handshake.
TEST(HostMode, ServesCommandsAndScreen) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    LoopbackHost host;
    ASSERT_EQ(host.Failure(), "");

    const int cmdPort = host.Port("Пульт");
    const int screenPort = host.Port("Экран");
    ASSERT_NE(cmdPort, 0);
    ASSERT_NE(screenPort, 0);

    node::Link link;
    const node::LinkRoute route{.Host = "127.0.0.1",
                                .Ports = {.Cmd = cmdPort, .Screen = screenPort}};
    auto cmd = link.Open(route, node::HostService::Cmd, "");
    ASSERT_TRUE(cmd) << cmd.error().Message();
    EXPECT_NE(ReadLine(**cmd).find("\"t\":\"state\""), std::string::npos);

    auto screen = link.Open(route, node::HostService::Screen, "");
    ASSERT_TRUE(screen) << screen.error().Message();
    ASSERT_TRUE(base::WriteText(**screen, kScreenAsk));
    const std::string header = ReadLine(**screen);
    EXPECT_NE(header.find("\"codec\":\"jpeg\""), std::string::npos) << header;

    const int filesPort = host.Port("Файлы");
    ASSERT_NE(filesPort, 0);
    auto tcp3 = base::Dial("tcp4", base::JoinHostPort("127.0.0.1", filesPort), 5s);
    ASSERT_TRUE(tcp3);
    auto files = proto::ClientHandshakeVia(**tcp3, "", "", false);
    ASSERT_TRUE(files) << files.error().Message();
    ASSERT_TRUE(base::WriteText(**files, "{\"op\":\"list\",\"path\":\"\"}\n"));
    const std::string roots = ReadLine(**files);
    EXPECT_NE(roots.find("{\"name\":\"/\",\"dir\":true,\"size\":0}"), std::string::npos) << roots;

    const auto result = host.Stop();
    EXPECT_TRUE(result) << result.error().Message();
}

// Through the relay: each channel reaches its service, always with the host
// password.
TEST(HostMode, RelayedConnectionsReachTheirService) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    testing_support::TempHome home;
    testing_support::RelayProcess relay(TEST_RELAY, {});
    ASSERT_TRUE(relay.Ok());
    node::HostEnv env;
    app::initState(*env.Shared());
    ASSERT_TRUE(env.EnsureIdentity());
    const std::string password = "correct horse battery staple";
    node::Settings s = env.Shared()->Settings.Get();
    s.Relay = relay.Addr();
    node::SetPassword(s, password);
    ASSERT_TRUE(env.Shared()->Settings.Save(s));

    auto host = app::HostMode::Open(env, ThisPlatform());
    ASSERT_TRUE(host) << host.error().Message();
    base::Status result;
    std::thread run([&] { result = (*host)->Run(kLoopback); });
    ASSERT_TRUE(relay.Wait("registered "));
    const std::string id = env.HostIdentity()->ID;

    node::Link link;
    const node::LinkRoute route{.Relay = env.Shared()->RelayAddress(), .ID = id};
    auto cmd = link.Open(route, node::HostService::Cmd, password);
    ASSERT_TRUE(cmd) << cmd.error().Message();
    EXPECT_NE(ReadLine(**cmd).find("\"t\":\"state\""), std::string::npos);

    auto screen = link.Open(route, node::HostService::Screen, password);
    ASSERT_TRUE(screen) << screen.error().Message();
    ASSERT_TRUE(base::WriteText(**screen, kScreenAsk));
    EXPECT_NE(ReadLine(**screen).find("\"codec\":\"jpeg\""), std::string::npos);

    auto bare = link.Open(route, node::HostService::Cmd, "");
    ASSERT_FALSE(bare);
    EXPECT_EQ(proto::CodeOf(bare.error()), "need-password");

    // Names are compared exactly: any other is the command channel.
    for (const char* channel : {"Screen", "bogus"}) {
        SCOPED_TRACE(channel);
        auto raw = node::RelayDial(route.Relay, route.ID, 0, channel);
        ASSERT_TRUE(raw) << raw.error().Message();
        auto c = proto::ClientHandshakeVia(**raw, route.ID, password, true);
        ASSERT_TRUE(c) << c.error().Message();
        EXPECT_NE(ReadLine(**c).find("\"t\":\"state\""), std::string::npos);
        (*raw)->Close();
    }
    auto files = link.Open(route, node::HostService::Files, password);
    ASSERT_TRUE(files) << files.error().Message();
    ASSERT_TRUE(base::WriteText(**files, "{\"op\":\"list\",\"path\":\"\"}\n"));
    EXPECT_NE(ReadLine(**files).find("{\"name\":\"/\",\"dir\":true,\"size\":0}"),
              std::string::npos);

    (*host)->Stop();
    run.join();
    EXPECT_TRUE(result) << result.error().Message();
}

// The first listener to end is what Run returns; the others go on serving
// until Stop.
TEST(HostMode, TheFirstEndReturnsAndTheRestServeOn) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display";
    testing_support::TempHome home;
    node::HostEnv env;
    auto host = OpenHost(env);
    ASSERT_TRUE(host) << host.error().Message();
    PortLog ports;
    // The file service cannot listen on an address that is no address.
    const auto result = (*host)->Run(
        {"127.0.0.1:0", "127.0.0.1:0", "127.0.0.1:0", "no such address", "127.0.0.1:0"});
    ASSERT_FALSE(result);

    const int cmdPort = ports.Wait("Пульт");
    ASSERT_NE(cmdPort, 0);
    node::Link link;
    auto cmd =
        link.Open({.Host = "127.0.0.1", .Ports = {.Cmd = cmdPort}}, node::HostService::Cmd, "");
    ASSERT_TRUE(cmd) << cmd.error().Message();
    EXPECT_NE(ReadLine(**cmd).find("\"t\":\"state\""), std::string::npos);
    (*cmd)->Close();
    (*host)->Stop();
}

// A display that lacks an extension: host mode serves on and says what does
// not work. Without XTEST every line tells the viewer that its input does not
// arrive and the input row is the one missing; without DAMAGE (no capture)
// input arrives and the screen row is the one missing. Either way the
// command, screen, file and sound services answer.
TEST(HostMode, ServesOnADisplayWithoutAnExtension) {
    struct Case {
        const char* extension;
        bool blocked;
        std::vector<std::string> missing;
    } cases[] = {
        {"XTEST", true, {"input"}},
        {"DAMAGE", false, {"screen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension);
        testing_support::Xvfb server({"-extension", c.extension}, "640x480x24");
        ASSERT_TRUE(server.ok());
        testing_support::DisplayEnv display(server.name());

        const desk::tcc t;
        std::vector<std::string> missing;
        for (const desk::Permission& p :
             t.Missing(ThisPlatform().ProbeDisplay({.Limit = 30s}).Access()))
            missing.push_back(p.Kind);
        EXPECT_EQ(missing, c.missing);

        LoopbackHost host;
        ASSERT_EQ(host.Failure(), "");
        const node::LinkRoute route{.Host = "127.0.0.1",
                                    .Ports = {.Cmd = host.Port("Пульт"),
                                              .Screen = host.Port("Экран"),
                                              .Files = host.Port("Файлы"),
                                              .Audio = host.Port("Звук")}};
        node::Link link;

        auto cmd = link.Open(route, node::HostService::Cmd, "");
        ASSERT_TRUE(cmd) << cmd.error().Message();
        EXPECT_NE(ReadLine(**cmd).find("\"t\":\"state\""), std::string::npos);
        ASSERT_TRUE(base::WriteText(**cmd, "{\"t\":\"key\",\"k\":\"a\"}\n{\"t\":\"state\"}\n"));
        const std::string state = ReadLine(**cmd);
        EXPECT_NE(state.find("\"t\":\"state\""), std::string::npos) << state;
        EXPECT_EQ(state.find("\"blocked\":true") != std::string::npos, c.blocked) << state;

        auto screen = link.Open(route, node::HostService::Screen, "");
        ASSERT_TRUE(screen) << screen.error().Message();
        ASSERT_TRUE(base::WriteText(**screen, kScreenAsk));
        const std::string header = ReadLine(**screen);
        EXPECT_NE(header.find("\"codec\":\"jpeg\""), std::string::npos) << header;

        auto files = link.Open(route, node::HostService::Files, "");
        ASSERT_TRUE(files) << files.error().Message();
        ASSERT_TRUE(base::WriteText(**files, "{\"op\":\"list\",\"path\":\"\"}\n"));
        const std::string roots = ReadLine(**files);
        EXPECT_NE(roots.find("{\"name\":\"/\",\"dir\":true,\"size\":0}"), std::string::npos)
            << roots;

        auto audio = link.Open(route, node::HostService::Audio, "");
        EXPECT_TRUE(audio) << audio.error().Message();

        const auto result = host.Stop();
        EXPECT_TRUE(result) << result.error().Message();
    }
}

}  // namespace
