// Two viewer contexts in one process share nothing: a computer recorded in
// one's book, or a host key learnt by one's handshakes, is unknown to the
// other.
#include "app/viewerenv.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/conn.h"
#include "fakehost.h"
#include "proto/identity.h"

namespace {

void ReadAll(base::Conn& c) {
    std::uint8_t b[256];
    while (c.Read(b)) {
    }
}

TEST(ViewerEnv, TwoContextsKeepTheirOwnBookAndKeys) {
    apptest::FakeHost host("sesame");
    host.Listen(node::HostService::Cmd, ReadAll);
    host.Listen(node::HostService::Files, ReadAll);
    app::ViewerEnv one;
    const app::ViewerEnv other;

    app::DialOptions o;
    o.Ports = host.Ports();
    o.Keys = one.Keys;
    auto d = app::DialEntry(apptest::LoopbackEntry(), "sesame", o);
    ASSERT_TRUE(d.C) << d.Err->Message();
    const std::string at = "127.0.0.1:" + std::to_string(host.Ports().Cmd);
    // The first dial knew no ID: its hint is kept by the address it dialled.
    EXPECT_EQ(proto::DeviceIDFromPub(one.Keys->HostKey(at)), host.ID());
    EXPECT_TRUE(other.Keys->HostKey(at).empty());

    // A window's link made from the connection remembers in the same context,
    // now by the ID the first handshake proved.
    node::Link window(d.C->Times(), d.C->Keys());
    auto files = d.C->FilesConn(window);
    ASSERT_TRUE(files) << files.error().Message();
    EXPECT_EQ(proto::DeviceIDFromPub(one.Keys->HostKey(host.ID())), host.ID());
    EXPECT_TRUE(other.Keys->HostKey(host.ID()).empty());
    (*files)->Close();

    one.Book->Remember(d.C->ID(), d.C->Number(), d.C->Name(), d.C->Addr());
    EXPECT_TRUE(one.Book->Get(host.ID()));
    EXPECT_FALSE(other.Book->Get(host.ID()));
    EXPECT_TRUE(other.Book->All().empty());
    d.C->Close();
}

// Sessions to two password hosts at once, each dialling again on the paths a
// viewer redials (a files window's copies and the clipboard's files, the sound
// link, a lost command connection) in turn with the other's: the context
// derives each host's password key once.
TEST(ViewerEnv, SessionsToTwoHostsDeriveEachPasswordKeyOnce) {
    app::ViewerEnv env;
    struct Session {
        std::unique_ptr<apptest::FakeHost> host;
        std::unique_ptr<app::Conn> conn;
        std::shared_ptr<node::Link> window;
    };
    std::vector<Session> sessions;
    for (const char* password : {"sesame", "open sesame"}) {
        Session s{std::make_unique<apptest::FakeHost>(password), nullptr, nullptr};
        for (auto service :
             {node::HostService::Cmd, node::HostService::Files, node::HostService::Audio})
            s.host->Listen(service, ReadAll);
        app::DialOptions o;
        o.Ports = s.host->Ports();
        o.Keys = env.Keys;
        auto d = app::DialEntry(apptest::LoopbackEntry(), password, o);
        ASSERT_TRUE(d.C) << d.Err->Message();
        s.conn = std::move(d.C);
        s.window = std::make_shared<node::Link>(s.conn->Times(), s.conn->Keys());
        sessions.push_back(std::move(s));
    }
    EXPECT_EQ(env.Keys->PasswordKeysDerived(), 2u);

    const struct {
        const char* path;
        std::function<base::Status(Session&)> dial;
    } paths[] = {
        {"files",
         [](Session& s) -> base::Status {
             auto c = s.conn->FilesConn(*s.window);
             if (!c) return base::Fail(c.error());
             (*c)->Close();
             return {};
         }},
        {"sound",
         [](Session& s) -> base::Status {
             auto c = s.conn->SoundDialer(s.window)();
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
    EXPECT_EQ(env.Keys->PasswordKeysDerived(), 2u);
    for (Session& s : sessions)
        s.conn->Close();
}

}  // namespace
