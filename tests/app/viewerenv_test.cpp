// Two viewer contexts in one process share nothing: a computer recorded in
// one's book, or a host key learnt by one's handshakes, is unknown to the
// other.
#include "app/viewerenv.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
