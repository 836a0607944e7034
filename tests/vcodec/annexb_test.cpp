/*
 * Checks the walk over Annex B streams, the lookup of parameter sets, and the conversion to and
 * from length-prefixed (AVCC) units in both directions. Most cases feed the same constant access
 * unit through a call and compare whole byte vectors. Conversion output often starts with a marker
 * byte, 0xEE, which shows that the converters append to the caller's buffer and that a failed call
 * leaves it as it was. Expected error texts are compared in full, so rewording a message in the
 * library breaks these tests.
 */
#include "vcodec/annexb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vcodec::Bytes;
using vcodec::View;

// Copies each unit out of the walk, since the visitor gets views into data. Returning true from
// the visitor keeps the walk going to the end.
std::vector<Bytes> Units(const Bytes& data) {
    std::vector<Bytes> out;
    vcodec::eachNAL(data, [&out](View nal) {
        out.emplace_back(nal.begin(), nal.end());
        return true;
    });
    return out;
}

// SPS, PPS, then an IDR slice, the middle start code in its three-byte form
// behind a zero the first unit must not keep.
const Bytes kAccessUnit = {0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0x65, 0xCC};

TEST(NAL, TypeIsTheLowFiveBitsOrMinusOneWhenEmpty) {
    EXPECT_EQ(vcodec::NALType({}), -1);
    const Bytes sps = {0x67}, idr = {0x65};
    // 0x67 & 0x1F is 7 (SPS) and 0x65 & 0x1F is 5 (IDR slice); the upper three bits do not count.
    EXPECT_EQ(vcodec::NALType(sps), 7);
    EXPECT_EQ(vcodec::NALType(idr), 5);
}

TEST(NAL, WalkSplitsAtStartCodesAndDropsTrailingZeros) {
    EXPECT_EQ(Units(kAccessUnit), (std::vector<Bytes>{{0x67, 0xAA}, {0x68, 0xBB}, {0x65, 0xCC}}));
    // Junk before the first start code, an empty unit, zeros at the very end.
    const Bytes messy = {7, 7, 0, 0, 1, 0, 0, 0, 1, 0x41, 0, 0x9A, 0, 0, 0};
    // The two 7s precede any start code and are dropped. Between the two start codes there is just
    // a zero, so no unit is reported there. The single zero inside 0x41, 0, 0x9A belongs to the
    // unit and stays, while the three at the end go.
    EXPECT_EQ(Units(messy), (std::vector<Bytes>{{0x41, 0, 0x9A}}));
    EXPECT_TRUE(Units({0x65, 0xCC}).empty());  // no start code, no unit
}

TEST(NAL, WalkStopsWhenTheVisitorSaysSoAndHandsOutViews) {
    int seen = 0;
    vcodec::eachNAL(kAccessUnit, [&](View nal) {
        // Both ends must lie inside the source buffer, which a view into a copy would not satisfy.
        EXPECT_GE(nal.data(), kAccessUnit.data());
        EXPECT_LE(nal.data() + nal.size(), kAccessUnit.data() + kAccessUnit.size());
        // True for the first unit (1 < 2), false for the second, so the third is not visited and
        // seen ends at 2.
        return ++seen < 2;
    });
    EXPECT_EQ(seen, 2);
}

TEST(NAL, ParameterSetsAreTheFirstOfEachKind) {
    Bytes two = kAccessUnit;
    const Bytes second = {0, 0, 0, 1, 0x67, 0x11};
    // Puts another SPS in front, so the unit now holds 0x67 0x11 before 0x67 0xAA and the earlier
    // one must win.
    two.insert(two.begin(), second.begin(), second.end());
    auto ps = vcodec::ParameterSets(two);
    EXPECT_EQ(Bytes(ps.SPS.begin(), ps.SPS.end()), (Bytes{0x67, 0x11}));
    EXPECT_EQ(Bytes(ps.PPS.begin(), ps.PPS.end()), (Bytes{0x68, 0xBB}));

    const Bytes spsOnly = {0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x65, 0x88};
    ps = vcodec::ParameterSets(spsOnly);
    EXPECT_FALSE(ps.SPS.empty());
    EXPECT_TRUE(ps.PPS.empty());
}

TEST(NAL, AVCCToAnnexB) {
    const Bytes prefix = {0xEE};  // what the caller's buffer held before
    struct Case {
        const char* name;
        Bytes avcc;
        int size;
        Bytes want;  // appended after the prefix on success
        std::string err;
    };
    // In "cut in the length" the first unit is complete and only the second length is short, 3
    // bytes of 4. The check that out still equals the prefix therefore also covers a failure after
    // a good unit.
    const std::vector<Case> cases = {
        {"four-byte lengths", {0, 0, 0, 2, 0x67, 0x42}, 4, {0, 0, 0, 1, 0x67, 0x42}, ""},
        {"one-byte lengths, two units",
         {1, 0x09, 2, 0x65, 0x88},
         1,
         {0, 0, 0, 1, 0x09, 0, 0, 0, 1, 0x65, 0x88},
         ""},
        {"prefix 0", {1, 0x09}, 0, {}, "длина NAL в 0 байт не бывает"},
        {"prefix 5", {1, 0x09}, 5, {}, "длина NAL в 5 байт не бывает"},
        {"cut in the length",
         {0, 0, 0, 1, 0x09, 0, 0, 0},
         4,
         {},
         "обрезанная длина NAL: осталось 3 байт вместо 4"},
        {"zero length", {0, 0}, 2, {}, "единица NAL нулевой длины"},
        {"longer than the rest",
         {0, 5, 0x65, 0x88},
         2,
         {},
         "единица NAL длиной 5 не помещается в остаток 2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out = prefix;
        auto s = vcodec::AVCCToAnnexB(out, c.avcc, c.size);
        if (c.err.empty()) {
            ASSERT_TRUE(s) << s.error().Message();
            Bytes want = prefix;
            want.insert(want.end(), c.want.begin(), c.want.end());
            EXPECT_EQ(out, want);
        } else {
            ASSERT_FALSE(s);
            EXPECT_EQ(s.error().Message(), c.err);
            EXPECT_EQ(out, prefix);
        }
    }
}

TEST(NAL, AnnexBToAVCC) {
    Bytes out = {0xEE};
    // AVCCFrame leaves out the SPS and PPS and writes four-byte lengths, so just the IDR slice
    // remains; annexBToAVCC below keeps all three units.
    ASSERT_TRUE(vcodec::AVCCFrame(out, kAccessUnit));
    EXPECT_EQ(out, (Bytes{0xEE, 0, 0, 0, 2, 0x65, 0xCC}));

    out.assign({0xEE});
    ASSERT_TRUE(vcodec::annexBToAVCC(out, kAccessUnit, 2));
    EXPECT_EQ(out, (Bytes{0xEE, 0, 2, 0x67, 0xAA, 0, 2, 0x68, 0xBB, 0, 2, 0x65, 0xCC}));

    // A unit too long for its length field: nothing of the call stays.
    Bytes big = {0, 0, 1, 0x65, 0xCC, 0, 0, 1, 0x41};
    big.resize(big.size() + 299, 0x5A);  // the second unit is 300 bytes
    out.assign({0xEE});
    // The first unit, 2 bytes, fits a one-byte length; the second, 300, exceeds 255. The failure
    // thus comes after a unit that could already have been written.
    auto s = vcodec::annexBToAVCC(out, big, 1);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "единица NAL длиной 300 не влезает в 1 байт длины");
    EXPECT_EQ(out, (Bytes{0xEE}));

    s = vcodec::annexBToAVCC(out, kAccessUnit, 5);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().Message(), "длина NAL в 5 байт не бывает");
}

TEST(NAL, RoundTripKeepsEveryUnit) {
    Bytes avcc, back;
    ASSERT_TRUE(vcodec::annexBToAVCC(avcc, kAccessUnit, 3));
    ASSERT_TRUE(vcodec::AVCCToAnnexB(back, avcc, 3));
    // Units survive, start codes need not: the three-byte one before 0x65 comes back with four
    // bytes, so 17 bytes become 18.
    EXPECT_EQ(back,
              (Bytes{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}));
    Bytes again;
    // An empty unit adds nothing, not even a start code.
    vcodec::AppendNAL(again, Bytes{});
    EXPECT_TRUE(again.empty());
}

}  // namespace
