// The baseline JPEG writer. Streams are checked byte for byte
// against a literal transcription of the writer's rules (reference.cpp), segment by
// segment against the stream's fixed layout, and by decoding with libjpeg-turbo.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dcjpeg/encode.h"
#include "dcjpeg/jpegtest.h"
#include "dcjpeg/pictures.h"
#include "dcjpeg/reference.h"
#include "dcjpeg/tables.h"

namespace {

using dcjpeg::Options;
using dcjpeg::Picture;
using jpegtest::MixedGray;
using jpegtest::MixedRGBA;
using jpegtest::OwnedGray;
using jpegtest::OwnedRGBA;

// A failed encode is reported but does not stop the test; the caller then gets whatever bytes had
// reached the sink.
std::vector<std::uint8_t> Enc(const Picture& m, std::optional<Options> o = std::nullopt) {
    std::vector<std::uint8_t> out;
    dcjpeg::VectorSink sink(out);
    auto st = dcjpeg::Encode(sink, m, o);
    EXPECT_TRUE(st) << (st ? "" : st.error().Message());
    return out;
}

std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) {
    std::vector<std::uint8_t> b;
    for (int x : v)
        b.push_back(std::uint8_t(x));
    return b;
}

// Planar YCbCr pictures of each subsampling, random samples.
struct OwnedYCbCr {
    std::vector<std::uint8_t> y, cb, cr;
    dcjpeg::YCbCr view;
};

// hx and vy are the number of luma columns and rows that share one chroma sample. The same seed
// gives the same picture, since the planes are filled in a fixed order from one generator.
OwnedYCbCr RandomYCbCr(int w, int h, dcjpeg::Subsample ratio, unsigned seed) {
    int hx = 1, vy = 1;
    switch (ratio) {
        case dcjpeg::Subsample::R444:
            break;
        case dcjpeg::Subsample::R422:
            hx = 2;
            break;
        case dcjpeg::Subsample::R420:
            hx = 2, vy = 2;
            break;
        case dcjpeg::Subsample::R440:
            vy = 2;
            break;
        case dcjpeg::Subsample::R411:
            hx = 4;
            break;
        case dcjpeg::Subsample::R410:
            hx = 4, vy = 2;
            break;
    }
    // Chroma sizes round up so that a partial group at the right or bottom edge still has a
    // sample: a width of 7 with hx = 2 gives (7 + 1)/2 = 4.
    const int cw = (w + hx - 1) / hx, ch = (h + vy - 1) / vy;
    OwnedYCbCr o;
    std::mt19937 rng(seed);
    o.y.resize(std::size_t(w) * h);
    o.cb.resize(std::size_t(cw) * ch);
    o.cr.resize(std::size_t(cw) * ch);
    for (auto& v : o.y)
        v = std::uint8_t(rng());
    for (auto& v : o.cb)
        v = std::uint8_t(rng());
    for (auto& v : o.cr)
        v = std::uint8_t(rng());
    // The view points into the vectors' heap storage. Returning o by elision or move keeps those
    // pointers valid, but a copy's view would still refer to the original's planes.
    o.view = dcjpeg::YCbCr{o.y.data(), o.cb.data(), o.cr.data(), w, cw, ratio, {0, 0, w, h}};
    return o;
}

// An "other" picture: colours with 16 bits per channel whose low bytes are
// noise, so that only the top bytes may matter.
dcjpeg::Image AccessorImage(const OwnedRGBA& src, int minX, int minY) {
    // The callback keeps a pointer to src, not a copy, so src must outlive the returned Image.
    const OwnedRGBA* s = &src;
    return dcjpeg::Image{{minX, minY, minX + src.w, minY + src.h}, [s, minX, minY](int x, int y) {
                             // The callback receives absolute coordinates, so the minimum corner
                             // is subtracted before indexing the tightly packed RGBA pixels.
                             const std::uint8_t* p =
                                 s->pix.data() + (std::size_t(y - minY) * s->w + (x - minX)) * 4;
                             // The low byte varies from pixel to pixel, and green gets its
                             // complement, so code that rounded or mixed in the low bytes would
                             // produce a different stream from one that takes the top byte.
                             const std::uint16_t lo = std::uint16_t((x * 31 + y * 17) & 255);
                             return dcjpeg::Color16{std::uint16_t(p[0] << 8 | lo),
                                                    std::uint16_t(p[1] << 8 | (255 - lo)),
                                                    std::uint16_t(p[2] << 8 | lo), 0xffff};
                         }};
}

// --- byte-for-byte against the literal transcription -------------------------

TEST(JpegWriter, MatchesTheReferenceForEveryKindSizeAndQuality) {
    // The sizes fall on, just below and just above multiples of 8 and 16, so both whole and
    // partial blocks and MCUs occur, along with very flat and very small pictures.
    const std::pair<int, int> sizes[] = {{1, 1},   {7, 5},  {8, 8},    {15, 17}, {16, 16},
                                         {17, 33}, {40, 9}, {100, 75}, {64, 130}};
    // nullopt encodes without options. The values −5, 0 and 150 lie outside 1..100 and are handed
    // to both encoders as they are, so the clamping has to agree too.
    const std::optional<int> qualities[] = {std::nullopt, -5, 0, 1, 25, 50, 75, 90, 100, 150};
    unsigned seed = 1;
    for (auto [w, h] : sizes) {
        for (auto q : qualities) {
            SCOPED_TRACE(testing::Message() << w << "x" << h << " q=" << (q ? *q : -999));
            // With no options the writer must behave as for quality 75, so the reference is given
            // that number explicitly.
            const int refQ = q ? *q : 75;
            std::optional<Options> o;
            if (q) o = Options{*q};

            // Advancing the seed for each picture keeps the combinations of size and quality from
            // all using the same content.
            OwnedRGBA rgba = MixedRGBA(w, h, seed++);
            EXPECT_EQ(Enc(rgba.View(), o), reftest::ReferenceEncode(rgba.View(), refQ)) << "rgba";

            OwnedGray gray = MixedGray(w, h, seed++);
            EXPECT_EQ(Enc(gray.View(), o), reftest::ReferenceEncode(gray.View(), refQ)) << "gray";

            for (auto ratio : {dcjpeg::Subsample::R444, dcjpeg::Subsample::R422,
                               dcjpeg::Subsample::R420, dcjpeg::Subsample::R410}) {
                OwnedYCbCr y = RandomYCbCr(w, h, ratio, seed++);
                EXPECT_EQ(Enc(y.view, o), reftest::ReferenceEncode(y.view, refQ))
                    << "ycbcr " << int(ratio);
            }

            // A negative x and a positive y origin show up any place where the writer assumes that
            // a picture starts at (0, 0).
            dcjpeg::Image img = AccessorImage(rgba, -3, 5);
            EXPECT_EQ(Enc(img, o), reftest::ReferenceEncode(img, refQ)) << "image";
        }
    }
}

TEST(JpegWriter, MatchesTheReferenceOnLargerPictures) {
    for (auto [w, h] : {std::pair{256, 256}, std::pair{333, 187}}) {
        OwnedRGBA m = MixedRGBA(w, h, 77);
        EXPECT_EQ(Enc(m.View(), Options{80}), reftest::ReferenceEncode(m.View(), 80));
        OwnedRGBA s = jpegtest::SmoothRGBA(w, h);
        EXPECT_EQ(Enc(s.View()), reftest::ReferenceEncode(s.View(), 75));
    }
}

TEST(JpegWriter, PicturesAreEncodedFromTheirMinimumCorner) {
    OwnedRGBA big = MixedRGBA(90, 70, 5);
    // The maximum corner is exclusive, so this is 41 by 37 pixels. The origin (13, 7) is not a
    // multiple of 8, so blocks of the part do not line up with blocks of the whole.
    const base::Rect r{13, 7, 13 + 41, 7 + 37};
    dcjpeg::RGBA sub = big.View().SubImage(r);
    ASSERT_EQ(sub.Rect, r);
    OwnedRGBA copy(41, 37);
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 41; ++x)
            std::memcpy(copy.At(x, y), big.At(13 + x, 7 + y), 4);
    // The part and a separate copy with its origin at (0, 0) hold the same pixels, so neither the
    // origin nor the surrounding pixels may influence the stream.
    EXPECT_EQ(Enc(sub), Enc(copy.View()));
    EXPECT_EQ(Enc(sub), reftest::ReferenceEncode(sub, 75));

    OwnedGray g = MixedGray(50, 40, 9);
    dcjpeg::Gray gsub = g.View().SubImage({5, 3, 30, 40});
    OwnedGray gcopy(25, 37);
    // The source index uses the parent's row length of 50 plus the offset (5, 3), while the copy
    // has rows of 25.
    for (int y = 0; y < 37; ++y)
        for (int x = 0; x < 25; ++x)
            gcopy.pix[std::size_t(y) * 25 + x] = g.pix[std::size_t(y + 3) * 50 + x + 5];
    EXPECT_EQ(Enc(gsub), Enc(gcopy.View()));
}

// --- stream layout --------------------------------------------------------------

TEST(JpegWriter, ColourStreamLayout) {
    // 300 is above 255, so the width needs both of its bytes in SOF0 (0x012c), and since it is not
    // a multiple of 16 the header must give the real size rather than the padded one.
    OwnedRGBA m = MixedRGBA(300, 200, 3);
    auto jpg = Enc(m.View(), Options{75});
    auto p = jpegtest::Parse(jpg);
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(p.endsWithEOI);
    // SOI, DQT, SOF0, DHT, SOS and nothing else (no APPn, COM or DRI).
    std::vector<int> markers;
    for (const auto& s : p.segments)
        markers.push_back(s.marker);
    EXPECT_EQ(markers, (std::vector<int>{0xd8, 0xdb, 0xc0, 0xc4, 0xda}));
    // SOI is a bare two-byte marker without a length field, so DQT starts at offset 2.
    EXPECT_EQ(p.segments[1].offset, 2u);

    // DQT: length 132, table 0 then table 1, zigzag order.
    EXPECT_EQ(jpg[4], 0x00);
    // 0x84 is 132: two bytes for the length itself and 65 for each of the two tables, made of one
    // id byte and 64 steps.
    EXPECT_EQ(jpg[5], 0x84);
    const auto q = dcjpeg::scaledQuant(75);
    std::vector<std::uint8_t> dqt;
    dqt.push_back(0);
    dqt.insert(dqt.end(), q[0].begin(), q[0].end());
    dqt.push_back(1);
    dqt.insert(dqt.end(), q[1].begin(), q[1].end());
    EXPECT_EQ(p.Find(0xdb)->body, dqt);

    // SOF0: length 17, precision 8, height, width, three components.
    const std::size_t sof = p.Find(0xc0)->offset;
    // 19 bytes are the two marker bytes plus the length of 17. Each component takes three bytes:
    // id, sampling factors, quantiser table. 0x22 gives luminance two samples each way per chroma
    // sample, which is 4:2:0.
    EXPECT_EQ(std::vector<std::uint8_t>(jpg.begin() + std::ptrdiff_t(sof),
                                        jpg.begin() + std::ptrdiff_t(sof) + 19),
              Bytes({0xff, 0xc0, 0x00, 17, 8, 0, 200, 0x01, 0x2c, 3, 1, 0x22, 0, 2, 0x11, 1, 3,
                     0x11, 1}));

    // DHT: one segment of length 418 with the four tables in order.
    const auto* dht = p.Find(0xc4);
    // 418 is 2 for the length, 4·17 for the ids and code counts, and 12 + 162 + 12 + 162 for the
    // symbols.
    ASSERT_EQ(dht->body.size() + 2, 418u);
    EXPECT_EQ(jpg[dht->offset + 2], 0x01);
    EXPECT_EQ(jpg[dht->offset + 3], 0xa2);
    std::vector<std::uint8_t> want;
    // The high nibble is the class, 0 for DC and 1 for AC, and the low nibble is the table number.
    // The order must match theHuffmanSpec, which is indexed with the same i.
    const int ids[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < 4; ++i) {
        want.push_back(std::uint8_t(ids[i]));
        const auto& s = dcjpeg::theHuffmanSpec[std::size_t(i)];
        want.insert(want.end(), s.count.begin(), s.count.end());
        want.insert(want.end(), s.value.begin(), s.value.end());
    }
    EXPECT_EQ(dht->body, want);

    // SOS header.
    const std::size_t sos = p.Find(0xda)->offset;
    // The length 12 plus the marker makes 14 bytes. Component 1 uses Huffman tables 0/0 and the
    // chroma components 1/1; the last three bytes are the fixed values of a baseline scan,
    // coefficients 0 to 63 without successive approximation.
    EXPECT_EQ(std::vector<std::uint8_t>(jpg.begin() + std::ptrdiff_t(sos),
                                        jpg.begin() + std::ptrdiff_t(sos) + 14),
              Bytes({0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f,
                     0x00}));

    auto d = jpegtest::Decode(jpg);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->w, 300);
    EXPECT_EQ(d->h, 200);
    EXPECT_EQ(d->subsamp, TJSAMP_420);
}

TEST(JpegWriter, GrayStreamLayout) {
    OwnedGray m = MixedGray(33, 21, 4);
    auto jpg = Enc(m.View());
    auto p = jpegtest::Parse(jpg);
    ASSERT_TRUE(p.ok);
    ASSERT_TRUE(p.endsWithEOI);
    std::vector<int> markers;
    for (const auto& s : p.segments)
        markers.push_back(s.marker);
    EXPECT_EQ(markers, (std::vector<int>{0xd8, 0xdb, 0xc0, 0xc4, 0xda}));
    EXPECT_EQ(p.Find(0xdb)->body.size(), 130u);  // both tables even for gray
    const std::size_t sof = p.Find(0xc0)->offset;
    // One component takes three bytes instead of nine, so the length falls from 17 to 11. The
    // height 21 comes before the width 33.
    EXPECT_EQ(std::vector<std::uint8_t>(jpg.begin() + std::ptrdiff_t(sof),
                                        jpg.begin() + std::ptrdiff_t(sof) + 13),
              Bytes({0xff, 0xc0, 0x00, 11, 8, 0, 21, 0, 33, 1, 1, 0x11, 0}));
    const auto* dht = p.Find(0xc4);
    // Only the two luminance tables are written: 2 + (17 + 12) + (17 + 162) = 210.
    EXPECT_EQ(dht->body.size() + 2, 210u);
    EXPECT_EQ(dht->body[0], 0x00);
    // The DC table takes one id byte, 16 counts and 12 symbols, so the id of the AC table is at
    // index 29.
    EXPECT_EQ(dht->body[1 + 16 + 12], 0x10);
    const std::size_t sos = p.Find(0xda)->offset;
    EXPECT_EQ(std::vector<std::uint8_t>(jpg.begin() + std::ptrdiff_t(sos),
                                        jpg.begin() + std::ptrdiff_t(sos) + 10),
              Bytes({0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00}));

    auto d = jpegtest::Decode(jpg, true);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->w, 33);
    EXPECT_EQ(d->h, 21);
    EXPECT_EQ(d->subsamp, TJSAMP_GRAY);
}

// --- quality scaling --------------------------------------------------------------

TEST(JpegWriter, QualityScaling) {
    struct Case {
        std::optional<int> quality;
        int effective;
    };
    // Values below 1 act as 1 and values above 100 act as 100; a missing Options means 75, which
    // is not the same as quality 0.
    const Case cases[] = {{std::nullopt, 75}, {0, 1},   {-7, 1},  {1, 1},     {30, 30},
                          {50, 50},           {75, 75}, {99, 99}, {100, 100}, {101, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.effective);
        OwnedGray m(8, 8);
        std::optional<Options> o;
        if (c.quality) o = Options{*c.quality};
        auto p = jpegtest::Parse(Enc(m.View(), o));
        ASSERT_TRUE(p.ok);
        const auto& body = p.Find(0xdb)->body;
        // The formula has two branches that meet at 50: quality 30 gives 5000/30 = 166, 50 gives
        // 100, 75 gives 50 and 100 gives 0.
        const int scale = c.effective < 50 ? 5000 / c.effective : 200 - 2 * c.effective;
        for (int t = 0; t < 2; ++t) {
            for (int k = 0; k < 64; ++k) {
                int x = (dcjpeg::unscaledQuant[std::size_t(t)][std::size_t(k)] * scale + 50) / 100;
                // A step of 0 could not be divided by and one above 255 would not fit its byte. At
                // quality 100 the sum is (0 + 50)/100 = 0, which the clamp lifts to 1.
                x = std::clamp(x, 1, 255);
                // The DC step is capped at 4 after the ordinary clamp, so even low qualities keep
                // the block averages fine.
                if (k == 0) x = std::min(x, 4);
                // Each table takes 65 bytes with its id first, so table 1 starts at 65 and its
                // first step is at 66.
                EXPECT_EQ(body[std::size_t(t * 65 + 1 + k)], x) << "table " << t << " k " << k;
            }
        }
    }
}

TEST(JpegWriter, QualityEdgeTables) {
    auto q100 = dcjpeg::scaledQuant(100);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(q100[t][k], 1);

    // Scale 100 returns each entry unchanged, because the added 50 is lost in the division by 100;
    // only the DC entries are changed, by the cap.
    auto q50 = dcjpeg::scaledQuant(50);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(q50[t][0], 4);
        for (int k = 1; k < 64; ++k)
            EXPECT_EQ(q50[t][k], dcjpeg::unscaledQuant[t][k]);
    }

    // Scale 5000 multiplies by 50, so even an entry of 10 becomes 500 and is clamped to 255. The
    // DC cap still wins.
    auto q1 = dcjpeg::scaledQuant(1);
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(q1[t][0], 4);
        for (int k = 1; k < 64; ++k)
            EXPECT_EQ(q1[t][k], 255);
    }

    // Hand-worked values at 75 (scale 50): luminance 11 → 6, 10 → 5; 99 → 50.
    auto q75 = dcjpeg::scaledQuant(75);
    // (11·50 + 50)/100 = 6 and (10·50 + 50)/100 = 5.5, which integer division cuts to 5; (99·50 +
    // 50)/100 is exactly 50.
    EXPECT_EQ(q75[0][1], 6);
    EXPECT_EQ(q75[0][5], 5);
    EXPECT_EQ(q75[1][63], 50);
    EXPECT_EQ(q75[0][0], 4);
    EXPECT_EQ(q75[1][0], 4);
}

// --- the Huffman tables -----------------------------------------------------------

TEST(JpegWriter, HuffmanLookUpTablesHoldTheCanonicalCodes) {
    struct Case {
        int table, symbol, length, code;
    };
    const Case cases[] = {
        {0, 0, 2, 0b00},
        {0, 1, 3, 0b010},
        {0, 5, 3, 0b110},
        {0, 6, 4, 0b1110},
        {0, 11, 9, 0b111111110},
        {1, 0x00, 4, 0b1010},
        {1, 0x01, 2, 0b00},
        {1, 0xf0, 11, 0b11111111001},
        {1, 0xfa, 16, 0xfffe},
        {2, 0, 2, 0b00},
        {2, 11, 11, 0b11111111110},
        {3, 0x00, 2, 0b00},
        {3, 0xf0, 10, 0b1111111010},
        {3, 0xfa, 16, 0xfffe},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.table << "/" << c.symbol);
        const std::uint32_t e = dcjpeg::theHuffmanLUT[std::size_t(c.table)][std::size_t(c.symbol)];
        // An entry packs the code length into the top 8 bits and the code, right-aligned, into the
        // low 24. The length has to be stored because leading zeros matter: 0b00 is a two-bit
        // code.
        EXPECT_EQ(int(e >> 24), c.length);
        EXPECT_EQ(int(e & 0xffffff), c.code);
    }
    for (int i = 0; i < 4; ++i) {
        int n = 0;
        // count holds the number of codes of each length, so its sum must equal the number of
        // symbols or the DHT segment would be inconsistent.
        for (int c : dcjpeg::theHuffmanSpec[std::size_t(i)].count)
            n += c;
        EXPECT_EQ(std::size_t(n), dcjpeg::theHuffmanSpec[std::size_t(i)].value.size());
    }
    // Symbols the tables lack read as "no code".
    EXPECT_EQ(dcjpeg::theHuffmanLUT[1][0x0b], 0u);
    EXPECT_EQ(dcjpeg::theHuffmanLUT[0][12], 0u);
}

// --- decoding with libjpeg-turbo ------------------------------------------------

TEST(JpegWriter, DecodesCloseToTheSource) {
    struct Case {
        int w, h, q;
        int maxDiff;
        double minPSNR;
    };
    // Smooth pictures decode within a few levels of the source.
    const Case cases[] = {{1, 1, 75, 3, 45},   {2, 3, 90, 5, 40},     {31, 17, 90, 6, 42},
                          {64, 64, 75, 8, 42}, {257, 129, 90, 6, 45}, {120, 91, 100, 5, 45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " q" << c.q);
        // Smooth content keeps the loss from halving the chroma resolution small, so the limits
        // mainly test colour conversion, transform and quantisation.
        OwnedRGBA m = jpegtest::SmoothRGBA(c.w, c.h);
        auto d = jpegtest::Decode(Enc(m.View(), Options{c.q}));
        ASSERT_TRUE(d);
        ASSERT_EQ(d->w, c.w);
        ASSERT_EQ(d->h, c.h);
        std::vector<std::uint8_t> rgb;
        int worst = 0;
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                for (int k = 0; k < 3; ++k) {
                    // Alpha is left out so that rgb has the same packed three-byte layout as the
                    // decoded pixels, which PSNR compares index by index.
                    rgb.push_back(m.At(x, y)[k]);
                    worst = std::max(worst, std::abs(int(m.At(x, y)[k]) - int(d->At(x, y)[k])));
                }
            }
        }
        EXPECT_LE(worst, c.maxDiff);
        EXPECT_GE(jpegtest::PSNR(rgb.data(), d->pix.data(), rgb.size()), c.minPSNR);
    }

    OwnedGray g(37, 23);
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            g.pix[std::size_t(y) * 37 + x] = std::uint8_t(x * 6 + y);
    auto d = jpegtest::Decode(Enc(g.View(), Options{95}), true);
    ASSERT_TRUE(d);
    int worst = 0;
    for (std::size_t i = 0; i < g.pix.size(); ++i)
        worst = std::max(worst, std::abs(int(g.pix[i]) - int(d->pix[i])));
    EXPECT_LE(worst, 4);
}

TEST(JpegWriter, OnePixelPictureHasOnlyDCCoefficients) {
    // The single pixel is repeated over the whole 16×16 MCU, so the blocks are flat and hold no AC
    // energy.
    OwnedRGBA m(1, 1);
    m.Set(0, 0, 200, 60, 30);
    auto jpg = Enc(m.View());
    auto coeffs = jpegtest::ReadCoefficients(jpg);
    ASSERT_TRUE(coeffs);
    ASSERT_EQ(coeffs->rows.size(), 3u);
    for (const auto& [comp, rows] : coeffs->rows) {
        for (const auto& [by, row] : rows) {
            ASSERT_EQ(row.size() % 64, 0u);
            for (std::size_t i = 0; i < row.size(); ++i) {
                // Blocks follow one another with 64 values each, so indexes divisible by 64 are
                // the DC terms and everything else must be zero.
                if (i % 64 != 0) {
                    EXPECT_EQ(row[i], 0) << comp << " " << by << " " << i;
                }
            }
        }
    }
    auto d = jpegtest::Decode(jpg);
    ASSERT_TRUE(d);
    EXPECT_NEAR(d->pix[0], 200, 4);
    EXPECT_NEAR(d->pix[1], 60, 4);
    EXPECT_NEAR(d->pix[2], 30, 4);

    // Gray: one block, its DC size category, then EOB.
    OwnedGray g(1, 1);
    g.pix[0] = 77;
    auto gp = jpegtest::Parse(Enc(g.View()));
    // −102 needs 7 bits because its magnitude lies in 64..127, and that category is the first
    // symbol; the second, 0x00, ends the block.
    auto s = reftest::DecodeGraySymbols(gp.entropy, 1);
    ASSERT_TRUE(s.ok);
    // DC = 8·(1/8)·64·(77 − 128) = −3264; divided by 8·4 → −102, size category 7.
    EXPECT_EQ(s.symbols, (std::vector<int>{7, 0x00}));
}

// --- edge replication -------------------------------------------------------------

TEST(JpegWriter, SamplesOutsideRepeatTheLastColumnAndRow) {
    const std::pair<int, int> sizes[] = {{1, 1}, {17, 9}, {31, 33}, {5, 40}, {48, 3}};
    for (auto [w, h] : sizes) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        // The picture padded by hand to whole MCUs must give the same scan.
        OwnedRGBA m = MixedRGBA(w, h, unsigned(w * 100 + h));
        // Colour MCUs are 16×16, so 17×9 is padded to 32×16.
        const int pw = (w + 15) / 16 * 16, ph = (h + 15) / 16 * 16;
        OwnedRGBA padded(pw, ph);
        // Clamping the source coordinates repeats the last column to the right, the last row
        // downwards and the corner pixel in both directions.
        for (int y = 0; y < ph; ++y)
            for (int x = 0; x < pw; ++x)
                std::memcpy(padded.At(x, y), m.At(std::min(x, w - 1), std::min(y, h - 1)), 4);
        auto a = jpegtest::Parse(Enc(m.View(), Options{85}));
        auto b = jpegtest::Parse(Enc(padded.View(), Options{85}));
        ASSERT_TRUE(a.ok && b.ok);
        // Only the scans are compared, because the SOF0 segments differ in their width and height.
        EXPECT_EQ(a.entropy, b.entropy);

        OwnedGray g = MixedGray(w, h, unsigned(w + h));
        // A gray MCU is a single 8×8 block, so 17×9 grows only to 24×16.
        const int gw = (w + 7) / 8 * 8, gh = (h + 7) / 8 * 8;
        OwnedGray gp(gw, gh);
        for (int y = 0; y < gh; ++y)
            for (int x = 0; x < gw; ++x)
                gp.pix[std::size_t(y) * gw + x] =
                    g.pix[std::size_t(std::min(y, h - 1)) * w + std::min(x, w - 1)];
        auto ga = jpegtest::Parse(Enc(g.View()));
        auto gb = jpegtest::Parse(Enc(gp.View()));
        ASSERT_TRUE(ga.ok && gb.ok);
        EXPECT_EQ(ga.entropy, gb.entropy);
    }
}

// --- size limit -------------------------------------------------------------------

class CountingSink : public dcjpeg::Sink {
  public:
    // It accepts whatever it is given and records both the number of calls and the bytes, so a
    // test can tell an encode that wrote nothing from one that wrote an empty run.
    base::Result<std::size_t> Write(std::span<const std::uint8_t> p) override {
        ++calls;
        bytes.insert(bytes.end(), p.begin(), p.end());
        return p.size();
    }
    int calls = 0;
    std::vector<std::uint8_t> bytes;
};

TEST(JpegWriter, SizeLimit) {
    struct Case {
        int w, h;
        bool ok;
    };
    // SOF0 stores each dimension in 16 bits, so 65535 is the largest that can be written. Both
    // directions are tested on either side of that limit.
    const Case cases[] = {{65535, 1, true},
                          {1, 65535, true},
                          {65536, 1, false},
                          {1, 65536, false},
                          {70000, 70000, false}};
    // One row of mid-gray samples serves both accepted shapes: as a single row of 65535, or with
    // stride 1 as a single column.
    std::vector<std::uint8_t> row(65535, 128);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        CountingSink sink;
        // The rejected pictures have no samples at all, so the size check must come before the
        // first pixel is read.
        dcjpeg::Gray g{c.ok ? row.data() : nullptr, c.w == 1 ? 1 : c.w, {0, 0, c.w, c.h}};
        auto st = dcjpeg::Encode(sink, g);
        if (c.ok) {
            ASSERT_TRUE(st);
            auto p = jpegtest::Parse(sink.bytes);
            ASSERT_TRUE(p.ok);
            const auto& sof = p.Find(0xc0)->body;
            // Byte 0 of the body is the precision; then come the height and the width, high byte
            // first.
            EXPECT_EQ(sof[1] << 8 | sof[2], c.h);
            EXPECT_EQ(sof[3] << 8 | sof[4], c.w);
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(st.error().Message(), "jpeg: image is too large to encode");
            // The refusal has to come before SOI is written, so the sink sees no call at all.
            EXPECT_EQ(sink.calls, 0);
            EXPECT_TRUE(sink.bytes.empty());
        }
    }
    // Colour too.
    CountingSink sink;
    dcjpeg::RGBA big{nullptr, 0, {0, 0, 65536, 16}};
    EXPECT_FALSE(dcjpeg::Encode(sink, big));
    EXPECT_EQ(sink.calls, 0);
}

// --- entropy coding ---------------------------------------------------------------

TEST(JpegWriter, EveryFFByteIsStuffedAndTheEndIsPaddedWithOnes) {
    // Noise at quality 100, where each quantiser step is 1, leaves many large coefficients and so
    // a long scan in which FF bytes are frequent.
    OwnedRGBA m(160, 160);
    std::mt19937 rng(11);
    for (auto& b : m.pix)
        b = std::uint8_t(rng());
    auto jpg = Enc(m.View(), Options{100});
    auto p = jpegtest::Parse(jpg);
    ASSERT_TRUE(p.ok);
    int ff = 0;
    for (std::size_t i = 0; i < p.entropy.size(); ++i) {
        if (p.entropy[i] == 0xff) {
            ++ff;
            // An FF as the last byte of the scan would lack its stuffed zero and run into the EOI
            // marker.
            ASSERT_LT(i + 1, p.entropy.size());
            EXPECT_EQ(p.entropy[i + 1], 0x00) << "at " << i;
            // This skips the stuffed zero, so the loop goes on with the next coded byte.
            ++i;
        }
    }
    // Without enough FF bytes the loop above would pass without having tested anything.
    EXPECT_GT(ff, 10);
    EXPECT_TRUE(jpegtest::Decode(jpg));
}

// An 8×8 gray block that is one DCT basis function (u, v) of amplitude a
// around mid-gray, so that at a low quality only that coefficient survives.
OwnedGray Basis(int u, int v, double a) {
    OwnedGray g(8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // With a = 100 the samples stay within 28..228, so the clamp changes nothing and the
            // only disturbance is rounding to whole levels.
            double f = 128 + a * std::cos((2 * x + 1) * u * std::numbers::pi / 16) *
                                 std::cos((2 * y + 1) * v * std::numbers::pi / 16);
            g.pix[std::size_t(y) * 8 + x] = std::uint8_t(std::lround(std::clamp(f, 0.0, 255.0)));
        }
    return g;
}

TEST(JpegWriter, RunLengthsZRLAndEOB) {
    struct Case {
        int u, v;               // the one non-zero coefficient
        std::vector<int> tail;  // AC symbols (size nibble masked off the last coded one)
    };
    // zigzag 63 is (7, 7): 62 zeros = 3·16 + 14 → three ZRL, run 14, no EOB.
    // zigzag 17 is (u 3, v 2): 16 zeros → one ZRL, run 0, then EOB.
    // zigzag 16 is (u 4, v 1): 15 zeros → run 15, then EOB.
    // zigzag 15 is (u 5, v 0): 14 zeros → run 14, then EOB.
    // zigzag 1 is (u 1, v 0): run 0, then EOB.
    const Case cases[] = {
        {7, 7, {0xf0, 0xf0, 0xf0, 0xe0}},
        {3, 2, {0xf0, 0x00, 0x00}},
        {4, 1, {0xf0 /* run 15, coded */, 0x00}},
        {5, 0, {0xe0, 0x00}},
        {1, 0, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.u << "," << c.v);
        OwnedGray g = Basis(c.u, c.v, 100);
        // Quality 10 removes the rounding noise but keeps the wanted term. For (7, 7) the
        // coefficient is about 100·4·4/4 = 400, and steps do not exceed 255, so 400/255 = 1.57
        // rounds to 2.
        auto jpg = Enc(g.View(), Options{10});
        auto coeffs = jpegtest::ReadCoefficients(jpg);
        ASSERT_TRUE(coeffs);
        auto b = coeffs->Block(0, 0, 0);
        for (int k = 0; k < 64; ++k) {
            // ReadCoefficients returns natural order, so the index is row times 8 plus column and
            // not the zigzag position.
            if (k == c.v * 8 + c.u) {
                EXPECT_NE(b[std::size_t(k)], 0);
            } else {
                EXPECT_EQ(b[std::size_t(k)], 0) << k;
            }
        }
        auto p = jpegtest::Parse(jpg);
        auto s = reftest::DecodeGraySymbols(p.entropy, 1);
        ASSERT_TRUE(s.ok);
        ASSERT_EQ(s.symbols.size(), c.tail.size() + 1);
        // A basis function other than (0, 0) averages to zero around 128, so the DC is 0, and the
        // first block is predicted from 0.
        EXPECT_EQ(s.symbols[0], 0);  // DC difference 0
        for (std::size_t i = 0; i < c.tail.size(); ++i) {
            const int got = s.symbols[i + 1];
            // A coded symbol is run·16 + size, and the size depends on the exact coefficient, so
            // only the run is compared. Run 15 with size 2 is 0xf2 and becomes 0xf0; ZRL and EOB
            // are compared whole.
            const bool coded = got != 0xf0 && got != 0x00;
            EXPECT_EQ(coded ? (got & 0xf0) : got, c.tail[i]) << i;
        }
        // Padding fills only the last started byte, so at most 7 bits may remain after the final
        // symbol.
        EXPECT_LT(s.bitsLeft, 8u);
        EXPECT_TRUE(s.paddingAllOnes);
    }
}

// --- sinks ------------------------------------------------------------------------

class FailingSink : public dcjpeg::Sink {
  public:
    // failAt counts from 1; that call and any later one fail, so the sink does not recover if the
    // writer tries again.
    explicit FailingSink(int failAt) : failAt_(failAt) {}
    base::Result<std::size_t> Write(std::span<const std::uint8_t> p) override {
        // The call is counted before the check, so calls includes the failed one, while bytes
        // holds only what was accepted.
        ++calls;
        if (calls >= failAt_) return base::Fail("диск полон");
        bytes.insert(bytes.end(), p.begin(), p.end());
        return p.size();
    }
    int calls = 0;
    std::vector<std::uint8_t> bytes;

  private:
    int failAt_;
};

TEST(JpegWriter, TheFirstSinkErrorStopsWritingAndIsReturned) {
    OwnedRGBA m = MixedRGBA(400, 300, 21);
    const auto whole = Enc(m.View());
    // The stream must be long enough to need several writes, so that the third one still comes
    // before the end.
    ASSERT_GT(whole.size(), 3 * 8192u);
    for (int failAt : {1, 2, 3}) {
        SCOPED_TRACE(failAt);
        FailingSink sink(failAt);
        auto st = dcjpeg::Encode(sink, m.View());
        ASSERT_FALSE(st);
        // The sink's own error must come through unchanged, including its non-ASCII text.
        EXPECT_EQ(st.error().Message(), "диск полон");
        EXPECT_EQ(sink.calls, failAt);  // nothing tried after the error
        ASSERT_LT(sink.bytes.size(), whole.size());
        // What arrived before the error must be a prefix of the full stream. The size assertion
        // above keeps std::equal from reading past the end of whole.
        EXPECT_TRUE(std::equal(sink.bytes.begin(), sink.bytes.end(), whole.begin()));
    }
}

// This stands in for a destination that has its own Flush, and it checks the order of calls: a
// write after the flush fails the test.
class RecordingWriter : public dcjpeg::writer {
  public:
    base::Result<std::size_t> Write(std::span<const std::uint8_t> p) override {
        ++writes;
        EXPECT_EQ(flushes, 0);
        bytes.insert(bytes.end(), p.begin(), p.end());
        return p.size();
    }
    base::Status Flush() override {
        ++flushes;
        return {};
    }
    int writes = 0, flushes = 0;
    std::vector<std::uint8_t> bytes;
};

TEST(JpegWriter, AWriterIsUsedDirectlyAndFlushedOnce) {
    OwnedRGBA m = MixedRGBA(200, 100, 8);
    RecordingWriter w;
    ASSERT_TRUE(dcjpeg::Encode(w, m.View()));
    EXPECT_EQ(w.flushes, 1);
    EXPECT_GT(w.writes, 0);
    // Going directly to a writer must not change the bytes compared with a plain sink.
    EXPECT_EQ(w.bytes, Enc(m.View()));

    // A plain sink sees its bytes through a 4096-byte buffer: no run is
    // smaller than that except the last.
    CountingSink plain;
    ASSERT_TRUE(dcjpeg::Encode(plain, m.View()));
    EXPECT_EQ(plain.bytes, w.bytes);
}

TEST(JpegWriter, SimultaneousEncodesGiveTheSameStreams) {
    OwnedRGBA m = MixedRGBA(320, 240, 31);
    const auto want = Enc(m.View(), Options{60});
    // The eight slots exist before the threads start, so the outer vector is not resized while
    // they run and each thread touches only its own element.
    std::vector<std::vector<std::uint8_t>> got(8);
    std::vector<std::thread> ts;
    for (int i = 0; i < 8; ++i)
        ts.emplace_back([&, i] {
            for (int k = 0; k < 3; ++k) {
                // Clearing before each round leaves only the stream of the last of the three
                // encodes for the comparison.
                got[std::size_t(i)].clear();
                dcjpeg::VectorSink s(got[std::size_t(i)]);
                (void)dcjpeg::Encode(s, m.View(), Options{60});
            }
        });
    // All threads are joined before got is read, which also makes their writes visible here.
    for (auto& t : ts)
        t.join();
    for (const auto& g : got)
        EXPECT_EQ(g, want);
}

}  // namespace
