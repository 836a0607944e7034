// Two viewer contexts in one process share nothing: a computer recorded in
// one's book, or a host key learnt by one's handshakes, is unknown to the
// other. A context's dials read the relay from the settings each time.
#include "app/viewerenv.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "node/dial/hostconn.h"
#include "proto/identity.h"
#include "support/fakehost.h"
#include "support/tempdir.h"

namespace {

void ReadAll(base::Conn& c) {
    std::uint8_t b[256];
    while (c.Read(b)) {
    }
}

TEST(ViewerEnv, TwoContextsKeepTheirOwnBookAndKeys) {
    testing_support::FakeHost host("sesame");
    host.Listen(node::HostService::Cmd, ReadAll);
    host.Listen(node::HostService::Files, ReadAll);
    app::ViewerEnv one;
    const app::ViewerEnv other;

    node::DialOptions o;
    o.Ports = host.Ports();
    o.Keys = one.Keys;
    auto d = node::DialEntry(testing_support::LoopbackEntry(), "sesame", o);
    ASSERT_TRUE(d.C) << d.Err->Message();
    const std::string at = "127.0.0.1:" + std::to_string(host.Ports().Cmd);
    // The first dial knew no ID: its hint is kept by the address it dialled.
    EXPECT_EQ(proto::DeviceIDFromPub(one.Keys->HostKey(at)), host.ID());
    EXPECT_TRUE(other.Keys->HostKey(at).empty());

    // A window's link made from the connection remembers in the same context,
    // now by the ID the first handshake proved.
    node::Link window(d.C->Times(), d.C->Keys());
    auto files = d.C->OpenService(window, node::HostService::Files);
    ASSERT_TRUE(files) << files.error().Message();
    EXPECT_EQ(proto::DeviceIDFromPub(one.Keys->HostKey(host.ID())), host.ID());
    EXPECT_TRUE(other.Keys->HostKey(host.ID()).empty());
    (*files)->Close();

    one.Book->Remember(d.C->ID(), d.C->Number(), d.C->Name(), d.C->Addr());
    EXPECT_TRUE(one.Book->Get(host.ID()));
    EXPECT_FALSE(other.Book->Get(host.ID()));
    EXPECT_TRUE(other.Book->AllForTests().empty());
    d.C->Close();
}

// Sessions to two password hosts at once, each dialling again on the paths a
// viewer redials (a files window's copies and the clipboard's files, the sound
// link, a lost command connection) in turn with the other's: the context
// derives each host's password key once.
TEST(ViewerEnv, SessionsToTwoHostsDeriveEachPasswordKeyOnce) {
    app::ViewerEnv env;
    struct Session {
        std::unique_ptr<testing_support::FakeHost> host;
        std::unique_ptr<node::HostConn> conn;
        std::shared_ptr<node::Link> window;
    };
    std::vector<Session> sessions;
    for (const char* password : {"sesame", "open sesame"}) {
        Session s{std::make_unique<testing_support::FakeHost>(password), nullptr, nullptr};
        for (auto service :
             {node::HostService::Cmd, node::HostService::Files, node::HostService::Audio})
            s.host->Listen(service, ReadAll);
        node::DialOptions o;
        o.Ports = s.host->Ports();
        o.Keys = env.Keys;
        auto d = node::DialEntry(testing_support::LoopbackEntry(), password, o);
        ASSERT_TRUE(d.C) << d.Err->Message();
        s.conn = std::move(d.C);
        s.window = std::make_shared<node::Link>(s.conn->Times(), s.conn->Keys());
        sessions.push_back(std::move(s));
    }
    EXPECT_EQ(env.Keys->PasswordKeysDerivedForTests(), 2u);

    const struct {
        const char* path;
        std::function<base::Status(Session&)> dial;
    } paths[] = {
        {"files",
         [](Session& s) -> base::Status {
             auto c = s.conn->OpenService(*s.window, node::HostService::Files);
             if (!c) return base::Fail(c.error());
             (*c)->Close();
             return {};
         }},
        {"sound",
         [](Session& s) -> base::Status {
             auto c = s.conn->Dialer(s.window, node::HostService::Audio)();
             if (!c) return base::Fail(c.error());
             (*c)->Close();
             return {};
         }},
        {"reconnection", [](Session& s) { return s.conn->Reconnect(); }},
    };
    for (int round = 0; round < 2; ++round) {
        for (const auto& p : paths) {
            for (Session& s : sessions) {
                SCOPED_TRACE(p.path);
                const base::Status st = p.dial(s);
                EXPECT_TRUE(st) << st.error().Message();
            }
        }
    }
    EXPECT_EQ(env.Keys->PasswordKeysDerivedForTests(), 2u);
    for (Session& s : sessions)
        s.conn->Close();
}

// A relay saved in the settings file between two dials is the second
// dial's: the context reads it at each dial, not once at start. Two listeners
// stand in for the relays and count who was dialled.
TEST(ViewerEnv, EachDialReadsTheRelayFromTheSettings) {
    struct Counting {
        std::unique_ptr<base::TcpListener> ln;
        std::atomic<int> dialled{0};
        std::thread t;
        Counting() {
            auto l = base::Listen("tcp4", "127.0.0.1:0");
            EXPECT_TRUE(l);
            ln = std::move(*l);
            t = std::thread([this] {
                while (auto c = ln->Accept()) {
                    ++dialled;
                    (*c)->Close();
                }
            });
        }
        ~Counting() {
            ln->Close();
            t.join();
        }
        std::string Addr() const { return "127.0.0.1:" + std::to_string(ln->Port()); }
    } first, second;

    testing_support::TempDir dir;
    const std::string path = dir / "settings.json";
    // The settings window's writer, apart from the context's reader.
    node::SettingsFile window;
    window.Use(path);
    const auto saveRelay = [&window](const std::string& relay) {
        node::Settings s = window.Get();
        s.Relay = relay;
        ASSERT_TRUE(window.Save(s));
    };
    saveRelay(first.Addr());

    app::ViewerEnv env;
    env.Shared->UseSettings(path);
    node::ListEntry relayed;
    relayed.Checked = true;  // no LAN search
    relayed.Peer.ID = "AAAA";
    relayed.Peer.Number = 123456789;
    node::DialOptions o = env.Dial();
    o.Times.Relay.Dial = std::chrono::seconds(5);

    EXPECT_FALSE(node::DialEntry(relayed, "", o).C);
    EXPECT_EQ(first.dialled.load(), 1);
    saveRelay(second.Addr());
    EXPECT_FALSE(node::DialEntry(relayed, "", o).C);
    EXPECT_EQ(first.dialled.load(), 1);
    EXPECT_EQ(second.dialled.load(), 1);
}

}  // namespace
