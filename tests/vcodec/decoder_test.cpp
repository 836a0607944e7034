#include "vcodec/decoder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "vcodec/encoder.h"
#include "vcodec/pictures.h"

namespace {

using namespace std::chrono_literals;
using vcodectest::Bytes;
using vcodectest::LumaPSNR;
using vcodectest::NoisyGradient;

// A short stream from the real encoder: a key frame, then pictures that
// depend on the one before, with the source pictures in NV12 for comparison.
struct Stream {
    int w = 0, h = 0;
    std::vector<Bytes> units;
    std::vector<Bytes> sources;
};

// fromBGRA: through EncodeBGRA (the screen's path) rather than EncodeNV12ForTests.
Stream encode(int w, int h, int n, int bitrate = 4'000'000, bool fromBGRA = false) {
    Stream s{w, h, {}, {}};
    auto e = vcodec::NewEncoder({w, h, 30, bitrate, 10s});
    if (!e) {
        ADD_FAILURE() << e.error().Message();
        return s;
    }
    for (int t = 0; t < n; ++t) {
        const Bytes pic = NoisyGradient(w, h, t * 2, 8);
        Bytes nv12(vcodec::NV12Size(w, h));
        EXPECT_TRUE(vcodec::BGRAToNV12(pic, w * 4, nv12, w, h));
        auto got = fromBGRA ? (*e)->EncodeBGRA(pic, w * 4) : (*e)->EncodeNV12ForTests(nv12);
        if (!got) {
            ADD_FAILURE() << got.error().Message();
            return s;
        }
        EXPECT_EQ(got->Key, t == 0);
        s.units.emplace_back(got->Data.begin(), got->Data.end());
        s.sources.push_back(std::move(nv12));
    }
    return s;
}

// The units of one type (or all but parameter sets) as an access unit.
Bytes pick(vcodec::View au, bool paramSets, bool picture) {
    Bytes out;
    vcodec::eachNAL(au, [&](vcodec::View nal) {
        const int t = vcodec::NALType(nal);
        const bool ps = t == vcodec::kSPS || t == vcodec::kPPS;
        if ((ps && paramSets) || (!ps && picture)) vcodec::AppendNAL(out, nal);
        return true;
    });
    return out;
}

Bytes concat(std::initializer_list<vcodec::View> parts) {
    Bytes out;
    for (auto p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An access unit carrying the given SPS and PPS (either may be empty).
Bytes paramUnit(vcodec::View sps, vcodec::View pps) {
    Bytes out;
    vcodec::AppendNAL(out, sps);
    vcodec::AppendNAL(out, pps);
    return out;
}

constexpr double kMinPSNR = 30;

// Decodes au and expects picture i of s.
void expectPicture(vcodec::Decoder& d, vcodec::View au, const Stream& s, std::size_t i) {
    auto f = d.Decode(au);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_FALSE((*f)->Empty()) << "picture " << i;
    ASSERT_EQ((*f)->W, s.w);
    ASSERT_EQ((*f)->H, s.h);
    EXPECT_GT(LumaPSNR((*f)->Pix, s.sources[i], s.w, s.h), kMinPSNR) << "picture " << i;
}

void expectEmpty(vcodec::Decoder& d, vcodec::View au) {
    auto f = d.Decode(au);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_TRUE((*f)->Empty());
}

// One stream, encoded once, for every case below.
class DecoderCases : public testing::Test {
  protected:
    static const Stream& s() {
        static const Stream stream = encode(202, 100, 4);
        return stream;
    }
    static vcodec::View sps() { return vcodec::ParameterSets(s().units[0]).SPS; }
    static vcodec::View pps() { return vcodec::ParameterSets(s().units[0]).PPS; }
};

TEST_F(DecoderCases, NothingBeforeTheFirstParameterSets) {
    ASSERT_EQ(s().units.size(), 4u);
    auto d = vcodec::NewDecoder(0, 0);
    // A picture that depends on an earlier one, and a key picture without
    // its parameter sets: no decoder yet, so nothing to show and no error.
    expectEmpty(*d, s().units[1]);
    expectEmpty(*d, pick(s().units[0], false, true));
    expectEmpty(*d, s().units[2]);
}

TEST_F(DecoderCases, ParameterSetsAloneStartTheDecoder) {
    auto d = vcodec::NewDecoder(0, 0);
    expectEmpty(*d, paramUnit(sps(), pps()));
    // The key picture without its sets now decodes with the ones seen before.
    expectPicture(*d, pick(s().units[0], false, true), s(), 0);
    expectPicture(*d, s().units[1], s(), 1);
}

TEST_F(DecoderCases, SameSetsKeepTheDecoderChangedOnesRestartIt) {
    auto d = vcodec::NewDecoder(s().w, s().h);
    expectPicture(*d, s().units[0], s(), 0);
    // The same sets again: the decoder keeps its reference picture, so the
    // next dependent picture still decodes right.
    expectEmpty(*d, paramUnit(sps(), pps()));
    expectPicture(*d, s().units[1], s(), 1);

    // One byte changed (the level): a fresh decoder, which has no reference
    // for the next dependent picture, so it cannot show picture 2 ...
    Bytes other(sps().begin(), sps().end());
    other[3] = other[3] == 40 ? 41 : 40;
    expectEmpty(*d, paramUnit(other, pps()));
    auto lost = d->Decode(s().units[2]);
    if (lost && !(*lost)->Empty()) {
        EXPECT_LT(LumaPSNR((*lost)->Pix, s().sources[2], s().w, s().h), kMinPSNR);
    }
    // ... until the next key frame, whose own sets restart it once more.
    expectPicture(*d, s().units[0], s(), 0);
}

TEST_F(DecoderCases, SPSWithoutPPSDoesNotRestart) {
    auto d = vcodec::NewDecoder(0, 0);
    expectPicture(*d, s().units[0], s(), 0);
    Bytes other(sps().begin(), sps().end());
    other[3] = other[3] == 40 ? 41 : 40;
    expectEmpty(*d, paramUnit(other, {}));
    expectPicture(*d, s().units[1], s(), 1);
}

TEST_F(DecoderCases, FailedRestartKeepsTheOldDecoder) {
    auto d = vcodec::NewDecoder(0, 0);
    expectPicture(*d, s().units[0], s(), 0);
    expectPicture(*d, s().units[1], s(), 1);
    // An SPS cut after its first bytes cannot build a decoder.
    const Bytes broken(sps().begin(), sps().begin() + 4);
    auto f = d->Decode(paramUnit(broken, pps()));
    ASSERT_FALSE(f);
    EXPECT_FALSE(f.error().Message().empty());
    // The old decoder goes on with the next dependent picture.
    expectPicture(*d, s().units[2], s(), 2);
    // The broken sets are tried again (and fail again) when they come again.
    EXPECT_FALSE(d->Decode(concat({paramUnit(broken, pps()), pick(s().units[3], false, true)})));
    expectPicture(*d, s().units[3], s(), 3);
}

TEST_F(DecoderCases, PackedFrameWhateverTheLibraryRows) {
    // 202 pixels: the library's rows are padded to an alignment, ours are not.
    for (int presize : {0, 1}) {
        SCOPED_TRACE(presize);
        auto d = presize ? vcodec::NewDecoder(64, 64) : vcodec::NewDecoder(0, 0);
        for (std::size_t i = 0; i < s().units.size(); ++i) {
            auto f = d->Decode(s().units[i]);
            ASSERT_TRUE(f) << f.error().Message();
            ASSERT_FALSE((*f)->Empty());
            EXPECT_EQ((*f)->W, 202);
            EXPECT_EQ((*f)->H, 100);
            EXPECT_EQ((*f)->Stride, 202);
            EXPECT_EQ((*f)->UVBase, 202 * 100);
            ASSERT_EQ((*f)->Pix.size(), vcodec::NV12Size(202, 100));
            EXPECT_GT(LumaPSNR((*f)->Pix, s().sources[i], 202, 100), kMinPSNR);
            // Chroma too: the planar planes are interleaved in the right order.
            const std::size_t uv = 202 * 100;
            double err = 0;
            for (std::size_t k = uv; k < (*f)->Pix.size(); ++k) {
                err += std::abs(int((*f)->Pix[k]) - int(s().sources[i][k]));
            }
            EXPECT_LT(err / double((*f)->Pix.size() - uv), 4.0);
        }
        d->Close();
        d->Close();  // a second Close does nothing
        // A closed decoder stays closed, even for a unit with parameter sets.
        auto after = d->Decode(s().units[0]);
        ASSERT_FALSE(after);
        EXPECT_EQ(after.error().Message(), "декодер уже закрыт");
    }
}

TEST(Decoder, RoundTrip1080p) {
    const Stream s = encode(1920, 1080, 3, 20'000'000, true);
    ASSERT_EQ(s.units.size(), 3u);
    auto d = vcodec::NewDecoder(1920, 1080);
    for (std::size_t i = 0; i < s.units.size(); ++i) {
        auto f = d->Decode(s.units[i]);
        ASSERT_TRUE(f) << f.error().Message();
        ASSERT_FALSE((*f)->Empty());
        ASSERT_EQ((*f)->W, 1920);
        ASSERT_EQ((*f)->H, 1080);
        const double psnr = LumaPSNR((*f)->Pix, s.sources[i], 1920, 1080);
        EXPECT_GT(psnr, 32) << "picture " << i;
        // Back to BGRA for the screen.
        Bytes bgra(1920 * 1080 * 4);
        EXPECT_TRUE(vcodec::NV12ToBGRA(**f, bgra));
    }
}

TEST(Decoder, RefusesPicturesOverTheSizeLimit) {
    struct Case {
        int w, h;
    };
    for (const Case c : {Case{8194, 16}, Case{16, 8194}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        auto e = vcodec::NewEncoder({c.w, c.h, 30, 1'000'000, 0ns});
        ASSERT_TRUE(e) << e.error().Message();
        Bytes nv12(vcodec::NV12Size(c.w, c.h), 128);
        auto au = (*e)->EncodeNV12ForTests(nv12);
        ASSERT_TRUE(au) << au.error().Message();
        auto d = vcodec::NewDecoder(0, 0);
        auto f = d->Decode(au->Data);
        EXPECT_TRUE(!f || (*f)->Empty()) << "a picture of " << (*f)->W << "x" << (*f)->H;
        EXPECT_FALSE(f) << "refused without an error";
    }
    // The largest allowed side still decodes.
    auto e = vcodec::NewEncoder({8192, 16, 30, 1'000'000, 0ns});
    ASSERT_TRUE(e);
    Bytes nv12(vcodec::NV12Size(8192, 16), 100);
    auto au = (*e)->EncodeNV12ForTests(nv12);
    ASSERT_TRUE(au);
    auto d = vcodec::NewDecoder(0, 0);
    auto f = d->Decode(au->Data);
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_FALSE((*f)->Empty());
    EXPECT_EQ((*f)->W, 8192);
}

TEST(Decoder, DamagedUnitsGiveErrorsOrNothing) {
    const Stream s = encode(64, 48, 2);
    ASSERT_EQ(s.units.size(), 2u);
    const Bytes& key = s.units[0];
    const Bytes garbage = {0, 0, 0, 1, 0x65, 0xFF, 0x00, 0x13, 0x37, 0, 0, 1, 0x41, 0x9A};
    struct Case {
        const char* name;
        Bytes unit;
    };
    const Case cases[] = {
        {"key frame cut in half", Bytes(key.begin(), key.begin() + key.size() / 2)},
        {"slice bytes only", pick(key, false, true)},
        {"garbage after the sets", concat({pick(key, true, false), garbage})},
        {"empty", {}},
        {"no start code", {1, 2, 3, 4, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto d = vcodec::NewDecoder(0, 0);
        auto f = d->Decode(c.unit);
        if (f && !(*f)->Empty()) {
            EXPECT_EQ((*f)->Pix.size(), vcodec::NV12Size((*f)->W, (*f)->H));
        }
        // Whatever happened, the whole stream still decodes afterwards.
        expectPicture(*d, key, s, 0);
        expectPicture(*d, s.units[1], s, 1);
    }
}

}  // namespace
