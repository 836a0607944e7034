/*
 * Checks the P-256 wrapper at its borders: which scalars make a key, that both sides of an
 * exchange agree, and which encodings of a peer's point are refused. Points travel as 65 bytes, a
 * 0x04 marker followed by X and Y, and ECDH applies the same refusals as the separate point check.
 */
#include "proto/p256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The group order n of P-256, big-endian.
const base::Bytes kOrder = {0xff, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
                            0xff, 0xff, 0xff, 0xff, 0xff, 0xbc, 0xe6, 0xfa, 0xad, 0xa7, 0x17,
                            0x9e, 0x84, 0xf3, 0xb9, 0xca, 0xc2, 0xfc, 0x63, 0x25, 0x51};

// Changes only the last byte of its copy and never borrows, so k must not exceed that byte. The
// order ends in 0x51, so subtracting 1 gives 0x50.
base::Bytes minus(base::Bytes b, int k) {
    b.back() = static_cast<std::uint8_t>(b.back() - k);
    return b;
}

// Valid scalars run from 1 to n-1 and are exactly 32 bytes long; shorter input is refused, not
// padded.
TEST(P256, ScalarsOutsideOneToOrderAreRefused) {
    struct Case {
        std::string name;
        base::Bytes scalar;
        bool ok;
    };
    base::Bytes one(32, 0);
    one.back() = 1;
    const std::vector<Case> cases = {
        {"zero", base::Bytes(32, 0), false},
        {"one", one, true},
        {"order", kOrder, false},
        {"order - 1", minus(kOrder, 1), true},
        {"all ones", base::Bytes(32, 0xff), false},
        {"31 bytes", base::Bytes(31, 1), false},
        {"33 bytes", base::Bytes(33, 1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = proto::P256Key::FromScalar(c.scalar);
        // Stops on a mismatch, so the lines below touch the key only when there is one.
        ASSERT_EQ(k.has_value(), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(k->Scalar(), c.scalar);
        EXPECT_TRUE(proto::ValidP256Point(k->Public()));
    }
    // 1·G is the generator itself.
    auto g = proto::P256Key::FromScalar(one);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->Public()[0], 0x04);
    EXPECT_EQ(g->Public()[1], 0x6b);
    // Index 32 is the last byte of X; Y starts at 33.
    EXPECT_EQ(g->Public()[32], 0x96);
}

TEST(P256, FreshKeysAgreeAndSurviveTheirScalar) {
    auto a = proto::P256Key::Generate();
    auto b = proto::P256Key::Generate();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->Public(), b->Public());
    auto ab = a->ECDH(b->Public());
    auto ba = b->ECDH(a->Public());
    ASSERT_TRUE(ab && ba);
    EXPECT_EQ(ab->size(), 32u);
    EXPECT_EQ(*ab, *ba);

    // A key rebuilt from its saved scalar must have the same public point and reach the same
    // shared secret, which is what storing an identity depends on.
    auto again = proto::P256Key::FromScalar(a->Scalar());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Public(), a->Public());
    EXPECT_EQ(*again->ECDH(b->Public()), *ab);
}

TEST(P256, ForeignPointsAreRefused) {
    auto a = proto::P256Key::Generate();
    auto b = proto::P256Key::Generate();
    ASSERT_TRUE(a && b);
    base::Bytes offCurve = b->Public();
    // Flips the lowest bit of Y and leaves X alone, so the point no longer fits the curve
    // equation.
    offCurve[64] ^= 1;
    base::Bytes compressed(b->Public().begin(), b->Public().begin() + 33);
    // The prefix is 0x02 for an even Y and 0x03 for an odd one. This correctly encodes a real
    // point, so it is refused for its form alone.
    compressed[0] = 0x02 | (b->Public()[64] & 1);
    base::Bytes hybrid = b->Public();
    // The hybrid form keeps all 65 bytes and puts the parity of Y into the marker, so a check of
    // the length alone would let it through.
    hybrid[0] = 0x06 | (b->Public()[64] & 1);
    const std::vector<std::pair<std::string, base::Bytes>> cases = {
        {"off the curve", offCurve},     {"compressed", compressed},    {"hybrid", hybrid},
        {"infinity", base::Bytes{0x00}}, {"zeros", base::Bytes(65, 0)}, {"empty", {}},
    };
    for (const auto& [name, point] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(proto::ValidP256Point(point));
        EXPECT_FALSE(a->ECDH(point));
    }
}

}  // namespace
