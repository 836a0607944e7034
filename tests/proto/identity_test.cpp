/*
 * Checks two ways of getting key material: a device identity loaded from or made for a KeyStore,
 * and a 32-byte key derived from a password and salt. The identity tests back the store with
 * lambdas over local variables, so they can count saves, plant bad keys and make a save fail. The
 * password tests pin the free PasswordKey to a known answer first, then use it as the reference
 * for KeyMemory, whose derivation counter shows whether an answer was computed or remembered.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "proto/identity.h"
#include "proto/keymemory.h"
#include "proto/password.h"

namespace {

// The length must be exactly 16, so an empty id fails before the loop. Upper-case digits are
// refused as well.
bool LowerHex16(const std::string& id) {
    if (id.size() != 16) return false;
    for (char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// With no store given, two calls in a row yield different ids, which shows that nothing was kept
// between them.
TEST(IdentityTest, DefaultsGiveFreshKeysAndStoreNothing) {
    auto a = proto::LoadIdentity();
    auto b = proto::LoadIdentity();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->ID, b->ID);
    // An uncompressed P-256 point takes 65 bytes: the marker 0x04, then 32 bytes of X and 32 of Y.
    EXPECT_EQ(a->Pub.size(), 65u);
    EXPECT_EQ(a->Pub[0], 0x04);
    EXPECT_TRUE(LowerHex16(a->ID));
    EXPECT_EQ(a->ID, proto::DeviceIDFromPub(a->Pub));
}

TEST(IdentityTest, StoredKeyIsReusedAndBadOnesReplaced) {
    std::string stored;
    int saves = 0;
    proto::KeyStore store;
    // Both lambdas share the variable by reference, so the test sees what was saved and can
    // overwrite it. The first load gets an empty string, which counts as no key: a new one is made
    // and saved once.
    store.LoadKey = [&] { return stored; };
    store.SaveKey = [&](std::string_view k) -> base::Status {
        stored = std::string(k);
        ++saves;
        return {};
    };
    auto first = proto::LoadIdentity(store);
    ASSERT_TRUE(first);
    EXPECT_EQ(saves, 1);
    // Padded base64 of a 32-byte scalar: 30 bytes give 40 characters and the last two bytes give 4
    // more.
    EXPECT_EQ(stored.size(), 44u);
    auto again = proto::LoadIdentity(store);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->ID, first->ID);
    // A stored key that loads well is not written back, so the count stays at one.
    EXPECT_EQ(saves, 1);

    std::vector<std::string> log;
    auto old = base::SetLogSink([&](std::string_view l) { log.emplace_back(l); });
    for (std::string bad : {std::string(44, 'A') /* zero scalar */, std::string("не base64"),
                            std::string("//////////////////////////////////////////8=")}) {
        stored = bad;
        auto id = proto::LoadIdentity(store);
        ASSERT_TRUE(id) << bad;
        // The replacement must reach the store too, or the next load would meet the same bad key
        // and the id would change again.
        EXPECT_NE(stored, bad);
        EXPECT_NE(id->ID, first->ID);
    }
    base::SetLogSink(std::move(old));
    // One save for the first key and one for each of the three replacements.
    EXPECT_EQ(saves, 4);
    // One line for each bad key; the two good loads ran before this sink was set. The assertion
    // also guards the index used next.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("сделан новый"), std::string::npos);
}

// A key that could not be saved is not handed out, since the next start would come up with a
// different id. The store's own error passes through with its text unchanged.
TEST(IdentityTest, SaveFailureMeansNoIdentity) {
    proto::KeyStore store;
    store.SaveKey = [](std::string_view) -> base::Status {
        return base::Fail(base::Error("диск полон"));
    };
    auto id = proto::LoadIdentity(store);
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().Message(), "диск полон");
}

// The id is the first 8 bytes of SHA-256 over the public key, as 16 hex digits. Whatever bytes are
// passed get hashed, with no check that they form a point.
TEST(DeviceID, KnownAnswer) {
    // SHA-256("") starts e3b0c44298fc1c14.
    EXPECT_EQ(proto::DeviceIDFromPub({}), "e3b0c44298fc1c14");
    base::Bytes key(65, 0xAB);
    EXPECT_EQ(proto::DeviceIDFromPub(key), proto::DeviceIDFromPub(key));
}

TEST(PasswordKey, Pbkdf2KnownAnswer) {
    // PBKDF2-HMAC-SHA-256("password", "salt", 120000 rounds), first 32 bytes.
    const base::Bytes salt = base::AsBytes("salt");
    const base::Bytes key = proto::PasswordKey("password", salt);
    ASSERT_EQ(key.size(), 32u);
    const unsigned char want[] = {0xb7, 0x7d, 0x70, 0x03, 0xdb, 0xed, 0x5d, 0x2b, 0x1f, 0x2b, 0x7f,
                                  0xd0, 0x34, 0x80, 0x00, 0x4a, 0x49, 0xb1, 0x2e, 0xf6, 0x13, 0xeb,
                                  0x01, 0xcc, 0xd7, 0x9a, 0x51, 0xbe, 0x68, 0x3f, 0xb6, 0xa9};
    EXPECT_EQ(key, base::Bytes(std::begin(want), std::end(want)));
    // An empty password yields an empty key, not a derivation from an empty string. The key
    // schedule tests rely on this to leave the secret at 64 bytes.
    EXPECT_TRUE(proto::PasswordKey("", salt).empty());
    EXPECT_EQ(key, proto::PasswordKey("password", salt));
    EXPECT_NE(key, proto::PasswordKey("passwore", salt));
    EXPECT_TRUE(proto::EqualSecret(key, key));
    // Inputs of different length, here 32 and 31 bytes, compare as unequal.
    EXPECT_FALSE(proto::EqualSecret(key, base::Bytes(key.begin(), key.end() - 1)));
}

// The steps repeat a pair, change only the salt, change only the password, go back to an earlier
// pair, and put an empty password between two uses of the same pair. A memory that compared just
// one half of the pair would fail here.
TEST(PasswordKey, RememberedKeyFollowsEveryChangeOfPasswordOrSalt) {
    // Each step must give the key of its own pair, never the one remembered from before.
    const struct {
        const char* password;
        const char* salt;
    } steps[] = {{"password", "salt"},   {"password", "salt"}, {"password", "pepper"},
                 {"passwore", "pepper"}, {"password", "salt"}, {"", "salt"},
                 {"password", "salt"}};
    proto::KeyMemory memory;
    for (const auto& s : steps) {
        SCOPED_TRACE(std::string(s.password) + "/" + s.salt);
        const base::Bytes salt = base::AsBytes(s.salt);
        EXPECT_EQ(memory.PasswordKey(s.password, salt), proto::PasswordKey(s.password, salt));
    }
}

// A viewer with sessions to several hosts asks for their keys in turn: each
// pair is derived once while it is among the last few asked.
TEST(PasswordKey, MemoryDerivesEachOfTheLastPairsOnce) {
    proto::KeyMemory memory;
    const base::Bytes salt = base::AsBytes("salt");
    std::map<std::string, base::Bytes> want;
    // Asks the memory, checks the answer against the free function and returns the derivation
    // count so far. The reference keys are kept in a map so that the slow derivation is not
    // repeated on the test's side.
    const auto ask = [&](const std::string& password) {
        SCOPED_TRACE(password);
        if (!want.contains(password)) want[password] = proto::PasswordKey(password, salt);
        EXPECT_EQ(memory.PasswordKey(password, salt), want[password]);
        return memory.PasswordKeysDerivedForTests();
    };
    // Two hosts' dials interleaved.
    for (const char* pw : {"first", "second", "first", "second", "first"})
        ask(pw);
    EXPECT_EQ(memory.PasswordKeysDerivedForTests(), 2u);
    // Enough other pairs to push out the one asked longest ago.
    std::uint64_t derived = 2;
    // With room for N pairs, N-1 new ones join the two already held, so one must go. The last of
    // the two asked was "first", so "second" is dropped. For N = 4, the memory then holds "first"
    // and three others.
    for (std::size_t i = 1; i < proto::KeyMemory::kMaxPasswordKeys; ++i)
        EXPECT_EQ(ask("other " + std::to_string(i)), ++derived);
    // Still remembered, so the count does not move; the next line has to derive its key again.
    EXPECT_EQ(ask("first"), derived);
    EXPECT_EQ(ask("second"), derived + 1);
    // No password, no key and nothing derived.
    EXPECT_TRUE(memory.PasswordKey("", salt).empty());
    EXPECT_EQ(memory.PasswordKeysDerivedForTests(), derived + 1);
}

}  // namespace
