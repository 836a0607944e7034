/*
 * Builds host contexts next to each other and checks, partly through real loopback handshakes,
 * that identity, password and credentials belong to one context. Host picks the settings file
 * first, then sets the password, then creates the identity, because both are stored through that
 * file. Handshake runs the host side on a second thread while the viewer side runs on the
 * caller's.
 */
#include "node/hostenv.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/net.h"
#include "proto/password.h"
#include "proto/refusal.h"
#include "support/tempdir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

// A host context with its settings in a file of its own and, when password is
// not empty, that host password.
class Host {
  public:
    explicit Host(const std::string& password = {}) {
        env.Shared()->UseSettings(dir / "settings.json");
        if (!password.empty()) {
            EXPECT_TRUE(env.Shared()->Settings.ChangePassword(password));
        }
        EXPECT_TRUE(env.EnsureIdentity());
    }
    std::string ID() const { return env.HostIdentity()->ID; }

    // Declared before env, so the directory is made first and outlives the context that writes
    // into it.
    TempDir dir;
    node::HostEnv env;
};

// One handshake on loopback: the host side on env's credentials, the viewer
// side expecting the host expectID with password. Gives the viewer's result.
base::Result<std::unique_ptr<proto::SecureConn>> Handshake(node::HostEnv& env,
                                                           const std::string& expectID,
                                                           const std::string& password) {
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return base::Fail(ln.error());
    // Dial can finish before Accept is called, since the system completes the connection in the
    // listen queue.
    auto viewerConn = base::Dial("tcp4", (*ln)->Addr(), 5s);
    if (!viewerConn) return base::Fail(viewerConn.error());
    auto hostConn = (*ln)->Accept();
    if (!hostConn) return base::Fail(hostConn.error());
    // The two sides wait for each other's messages, so they need a thread each. The lambda borrows
    // hostConn and env, hence the join before returning.
    std::thread host([&] {
        auto r = proto::ServerHandshake(**hostConn, false, env.Credentials(), 10s);
        if (!r) (*hostConn)->Close();
    });
    auto r = proto::ClientHandshakeVia(**viewerConn, expectID, password, false, 10s);
    // Closing on failure lets the other side see the connection end instead of waiting out its own
    // 10 s.
    if (!r) (*viewerConn)->Close();
    host.join();
    return r;
}

TEST(HostEnv, TwoContextsKeepTheirOwnIdentityAndPassword) {
    Host a("first host password");
    Host b("second host password");
    ASSERT_NE(a.ID(), b.ID());

    // The last row gives a's correct password but expects b's ID, so the identity check alone can
    // refuse it.
    const struct {
        const char* name;
        Host& host;
        const std::string expect;
        const char* password;
        const char* code;  // empty: admitted
    } cases[] = {
        {"a with its password", a, a.ID(), "first host password", ""},
        {"b with its password", b, b.ID(), "second host password", ""},
        {"a with b's password", a, a.ID(), "second host password", "bad-password"},
        {"b with a's password", b, b.ID(), "first host password", "bad-password"},
        {"a taken for b", a, b.ID(), "first host password", "wrong-peer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Handshake(c.host.env, c.expect, c.password);
        if (*c.code == '\0') {
            ASSERT_TRUE(r) << r.error().Message();
            EXPECT_EQ((*r)->PeerID(), c.host.ID());
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(proto::CodeOf(r.error()), c.code);
        }
    }
}

TEST(HostEnv, IdentityIsKeptInTheSettingsFileElseInMemory) {
    Host first;
    node::HostEnv again;
    again.Shared()->UseSettings(first.dir / "settings.json");
    ASSERT_TRUE(again.EnsureIdentity());
    EXPECT_EQ(again.HostIdentity()->ID, first.ID());
    EXPECT_EQ(first.env.Shared()->Settings.Get().PrivateKey.size(), 44u);

    node::HostEnv memory;
    ASSERT_TRUE(memory.EnsureIdentity());
    const auto id = memory.HostIdentity();
    ASSERT_TRUE(memory.EnsureIdentity());
    // Compares the identity pointers, not the IDs: a second EnsureIdentity must keep the object it
    // finds.
    EXPECT_EQ(memory.HostIdentity(), id);
    node::HostEnv other;
    ASSERT_TRUE(other.EnsureIdentity());
    EXPECT_NE(other.HostIdentity()->ID, id->ID);
}

TEST(HostEnv, CredentialsFollowTheSettingsOfTheMoment) {
    Host h;
    proto::Credentials c = h.env.Credentials();
    EXPECT_EQ(c.HostIdentity, h.env.HostIdentity());
    EXPECT_TRUE(c.StoredPasswordKey.empty());
    EXPECT_TRUE(c.PasswordSalt.empty());
    EXPECT_FALSE(c.PasswordBroken);

    ASSERT_TRUE(h.env.Shared()->Settings.ChangePassword("a password of today"));
    c = h.env.Credentials();
    ASSERT_EQ(c.PasswordSalt.size(), 16u);
    // The stored key depends on the salt, so it is derived again here from the salt just read.
    EXPECT_EQ(c.StoredPasswordKey, proto::PasswordKey("a password of today", c.PasswordSalt));
    EXPECT_FALSE(c.PasswordBroken);

    // A salt that does not decode must be reported as broken, not taken for a host without a
    // password.
    node::Settings s = h.env.Shared()->Settings.Get();
    s.PasswordSalt = "not base64";
    ASSERT_TRUE(h.env.Shared()->Settings.Save(s));
    EXPECT_TRUE(h.env.Credentials().PasswordBroken);
}

}  // namespace
