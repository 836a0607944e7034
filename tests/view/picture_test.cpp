// The picture buffer: sizing, the two blits, NV12 pictures, the canvas
// hand-over and the RGBA copy; and JPEG pictures decoded for it.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "view/jpegdecode.h"
#include "view/picture.h"

namespace {

view::GreyImage Grey(int w, int h, std::uint8_t v) {
    return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h, v), w};
}

// A 4:4:4 picture of one colour.
view::YCbCrImage Flat(int w, int h, std::uint8_t y, std::uint8_t cb, std::uint8_t cr) {
    view::YCbCrImage m;
    m.W = w;
    m.H = h;
    m.YStride = m.CStride = w;
    m.Y.assign(static_cast<std::size_t>(w) * h, y);
    m.Cb.assign(static_cast<std::size_t>(w) * h, cb);
    m.Cr.assign(static_cast<std::size_t>(w) * h, cr);
    return m;
}

const std::uint8_t* At(const view::FrameView& f, int x, int y) {
    return f.Pix.data.get() + static_cast<std::size_t>(y) * f.Stride + 4 * x;
}

TEST(Picture, SizingAndDroppedPictures) {
    view::Screen s;
    s.put(Grey(4, 4, 9), 0, 0);  // nothing to draw into yet
    EXPECT_EQ(s.Frame().Stamp, 0u);
    EXPECT_FALSE(s.Frame().Pix);
    s.resize(0, 100);
    s.resize(100, -1);
    EXPECT_EQ(s.Frame().Stamp, 0u);
    s.resize(100, 50);
    const auto f = s.Frame();
    EXPECT_EQ(f.Stamp, 1u);
    EXPECT_EQ(f.W, 100);
    EXPECT_EQ(f.H, 50);
    EXPECT_EQ(f.Stride, 400);
    ASSERT_EQ(f.Pix.size, 400u * 50);
    s.resize(100, 50);
    EXPECT_EQ(s.Frame().Stamp, 1u);
    EXPECT_EQ(s.Frame().Pix.data, f.Pix.data);
    s.Attach(nullptr, nullptr);
    const auto g = s.Frame();
    EXPECT_FALSE(g.Pix);
    EXPECT_EQ(g.W, 0);
    EXPECT_EQ(g.H, 0);
    EXPECT_EQ(s.Image().W, 0);
}

// The first picture may come in parts: the buffer is whole only once every
// pixel was drawn since it was sized, however the parts fall.
TEST(Picture, WholeOnlyOnceEveryPixelWasDrawn) {
    view::Screen s;
    s.resize(64, 48);
    EXPECT_FALSE(s.Frame().Whole);
    s.put(Grey(64, 16, 1), 0, 0);
    s.put(Grey(64, 16, 2), 0, 0);  // the same band again covers nothing new
    s.put(Grey(40, 16, 3), 0, 16);
    s.put(Grey(30, 16, 4), 40, 16);  // overlaps, and runs over the right edge
    EXPECT_FALSE(s.Frame().Whole);
    s.put(Grey(70, 20, 5), -5, 40);  // past the left edge and below the picture
    EXPECT_FALSE(s.Frame().Whole);   // rows 32..39 are still empty
    s.put(Grey(1, 8, 6), 63, 32);
    s.put(Grey(63, 8, 7), 0, 32);
    EXPECT_TRUE(s.Frame().Whole);
    s.put(Grey(4, 4, 8), 10, 10);
    EXPECT_TRUE(s.Frame().Whole);

    s.resize(80, 48);  // a new size starts over
    EXPECT_FALSE(s.Frame().Whole);
    s.put(Grey(80, 48, 9), 0, 0);
    EXPECT_TRUE(s.Frame().Whole);

    vcodec::NV12Frame f;  // a decoded video frame is always the whole picture
    f.W = 32;
    f.H = 16;
    f.Pix.assign(vcodec::NV12Size(32, 16), 128);
    s.putNV12(f);
    EXPECT_TRUE(s.Frame().Whole);
    s.Attach(nullptr, nullptr);
    EXPECT_FALSE(s.Frame().Whole);
}

TEST(Picture, TileChangesExactlyItsPixels) {
    for (bool ycc : {false, true}) {
        SCOPED_TRACE(ycc ? "YCbCr" : "grey");
        view::Screen s;
        s.resize(100, 50);
        if (ycc) {
            s.put(Flat(16, 16, 255, 128, 128), 8, 8);
        } else {
            s.put(Grey(16, 16, 255), 8, 8);
        }
        const auto f = s.Frame();
        EXPECT_EQ(f.Stamp, 2u);
        for (int y = 0; y < 50; ++y) {
            for (int x = 0; x < 100; ++x) {
                const bool in = x >= 8 && x < 24 && y >= 8 && y < 24;
                const std::uint8_t* p = At(f, x, y);
                const std::uint8_t v = in ? 255 : 0;
                ASSERT_TRUE(p[0] == v && p[1] == v && p[2] == v && p[3] == v) << x << "," << y;
            }
        }
    }
}

TEST(Picture, TilesOverTheEndAreCut) {
    // 10x4 buffer; a 4x3 tile at (8, 2): its last row would end past the
    // list, and its columns 2 and 3 run into the next row.
    view::Screen ycc, grey;
    ycc.resize(10, 4);
    grey.resize(10, 4);
    ycc.put(Flat(4, 3, 255, 128, 128), 8, 2);
    grey.put(Grey(4, 3, 255), 8, 2);
    const auto a = ycc.Frame();
    const auto b = grey.Frame();
    auto lit = [](const view::FrameView& f) {
        std::vector<int> on;
        for (int i = 0; i < f.W * f.H; ++i)
            if (f.Pix.data[4 * i] == 255) on.push_back(i);
        return on;
    };
    // The tile's first row runs into the buffer's last row and is drawn
    // whole. YCbCr: the second would end past the list and is skipped.
    EXPECT_EQ(lit(a), (std::vector<int>{28, 29, 30, 31}));
    // Grey: every pixel inside the list is drawn, only those past it are not.
    EXPECT_EQ(lit(b), (std::vector<int>{28, 29, 30, 31, 38, 39}));
    // One row that would end past the list: skipped whole, or cut pixel by
    // pixel.
    view::Screen y2, g2;
    y2.resize(10, 4);
    g2.resize(10, 4);
    y2.put(Flat(4, 1, 255, 128, 128), 8, 3);
    g2.put(Grey(4, 1, 255), 8, 3);
    EXPECT_EQ(lit(y2.Frame()), std::vector<int>{});
    EXPECT_EQ(lit(g2.Frame()), (std::vector<int>{38, 39}));
}

TEST(Picture, YCbCrColours) {
    struct Case {
        std::uint8_t y, cb, cr;
        std::uint8_t b, g, r;
    };
    const Case cases[] = {
        {255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0},
        {0, 128, 255, 0, 0, 178},     // green clamps at 0
        {255, 0, 128, 29, 255, 255},  // green clamps at 255
        {128, 255, 0, 255, 176, 0},   // blue clamps at 255, red at 0
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << int(c.y) << "," << int(c.cb) << "," << int(c.cr));
        std::vector<std::uint8_t> px(4);
        view::blitYCbCr(px, 4, 0, 0, Flat(1, 1, c.y, c.cb, c.cr));
        EXPECT_EQ(px, (std::vector<std::uint8_t>{c.b, c.g, c.r, 255}));
    }
}

TEST(Picture, ChromaRepeatsByTheRatio) {
    // 4x2, 4:2:0: one chroma row of two samples covers both rows.
    view::YCbCrImage m;
    m.W = 4;
    m.H = 2;
    m.YStride = 4;
    m.CStride = 2;
    m.HFactor = m.VFactor = 2;
    m.Y.assign(8, 128);
    m.Cb = {128, 128};
    m.Cr = {255, 128};
    std::vector<std::uint8_t> px(4 * 8);
    view::blitYCbCr(px, 16, 0, 0, m);
    for (int i = 0; i < 8; ++i) {
        const bool red = (i % 4) < 2;
        SCOPED_TRACE(i);
        EXPECT_EQ(px[4 * i + 2], red ? 255 : 128);
        EXPECT_EQ(px[4 * i + 1], red ? 37 : 128);
    }
}

// blitYCbCr written out pixel by pixel, as plainly as the rule reads: rows
// that would not fit in the list are skipped, chroma sample px / hf of chroma
// row r / vf, the 16.16 equations, and clamping after the sum.
void PlainYCbCr(std::vector<std::uint8_t>& px, int stride, int x, int y,
                const view::YCbCrImage& m) {
    const auto clamp = [](long long v) -> std::uint8_t {
        if (v < 0) return 0;
        if (v > 16777215) return 255;
        return static_cast<std::uint8_t>(v >> 16);
    };
    for (int r = 0; r < m.H; ++r) {
        const long long off = (static_cast<long long>(y) + r) * stride + 4LL * x;
        if (off < 0 || off + 4LL * m.W > static_cast<long long>(px.size())) continue;
        for (int c = 0; c < m.W; ++c) {
            const long long y1 = m.Y[static_cast<std::size_t>(r) * m.YStride + c] * 65793LL;
            const std::size_t ci =
                static_cast<std::size_t>(r / m.VFactor) * m.CStride + c / m.HFactor;
            const long long cb = m.Cb[ci] - 128, cr = m.Cr[ci] - 128;
            std::uint8_t* d = px.data() + off + 4 * c;
            d[0] = clamp(y1 + 116130 * cb);
            d[1] = clamp(y1 - 22554 * cb - 46802 * cr);
            d[2] = clamp(y1 + 91881 * cr);
            d[3] = 255;
        }
    }
}

TEST(Picture, YCbCrMatchesThePlainConversion) {
    // Random planes with padded strides, drawn into a list of random bytes,
    // so that every pixel written and every byte left alone is compared.
    // Widths run past and short of the vector lengths and of whole chroma
    // samples; some tiles hang over an edge of the list.
    struct Case {
        int w, h, hf, vf;
        int x, y, stride;  // target; stride 0 is 4·w
        int rows;          // rows of the target list
    };
    const Case cases[] = {
        {1, 1, 1, 1, 0, 0, 0, 1},
        {37, 21, 1, 1, 0, 0, 0, 21},
        {37, 21, 2, 1, 3, 2, 200, 30},
        {37, 21, 2, 2, 0, 0, 0, 21},
        {33, 17, 2, 2, 5, 1, 160, 40},
        {3, 5, 2, 2, 0, 0, 0, 5},
        {37, 21, 1, 2, 1, 1, 160, 22},
        {37, 21, 4, 1, 0, 0, 0, 21},
        {130, 9, 4, 2, 2, 3, 600, 14},
        {31, 7, 4, 1, 0, 0, 0, 7},
        {29, 11, 3, 1, 0, 0, 0, 11},
        {29, 11, 3, 3, 4, 0, 140, 11},
        {304, 224, 2, 2, 400, 300, 7680, 1080},
        {1920, 6, 2, 2, 0, 0, 0, 6},
        {64, 20, 2, 2, 0, -5, 0, 20},    // top rows above
        {64, 20, 2, 2, 10, 8, 300, 20},  // bottom rows past the end
        {16, 4, 1, 1, -2, 1, 0, 6},      // starts two pixels into the row before
    };
    std::mt19937 rng(19);
    const auto fill = [&rng](std::vector<std::uint8_t>& v) {
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : v)
            b = static_cast<std::uint8_t>(byte(rng));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.hf << ":" << c.vf
                                          << " at " << c.x << "," << c.y);
        view::YCbCrImage m;
        m.W = c.w;
        m.H = c.h;
        m.HFactor = c.hf;
        m.VFactor = c.vf;
        m.YStride = c.w + 3;
        m.CStride = (c.w + c.hf - 1) / c.hf + 1;
        m.Y.resize(static_cast<std::size_t>(m.YStride) * c.h);
        m.Cb.resize(static_cast<std::size_t>(m.CStride) * ((c.h + c.vf - 1) / c.vf));
        m.Cr.resize(m.Cb.size());
        fill(m.Y);
        fill(m.Cb);
        fill(m.Cr);
        const int stride = c.stride > 0 ? c.stride : 4 * c.w;
        std::vector<std::uint8_t> fast(static_cast<std::size_t>(stride) * c.rows);
        fill(fast);
        std::vector<std::uint8_t> plain = fast;
        view::blitYCbCr(fast, stride, c.x, c.y, m);
        PlainYCbCr(plain, stride, c.x, c.y, m);
        std::size_t diff = 0;
        while (diff < fast.size() && fast[diff] == plain[diff])
            ++diff;
        EXPECT_EQ(diff, fast.size()) << "first difference at byte " << diff;
    }
}

TEST(Picture, YCbCrEveryColour) {
    // Every (Y, Cb, Cr) triple once, 4:4:4, one Cr value per 256x256 picture:
    // the clamps and products agree with the plain conversion everywhere, not
    // only where random samples fell.
    view::YCbCrImage m;
    m.W = m.H = m.YStride = m.CStride = 256;
    m.Y.resize(256 * 256);
    m.Cb.resize(256 * 256);
    m.Cr.resize(256 * 256);
    for (std::size_t i = 0; i < m.Y.size(); ++i) {
        m.Y[i] = static_cast<std::uint8_t>(i);
        m.Cb[i] = static_cast<std::uint8_t>(i >> 8);
    }
    std::vector<std::uint8_t> fast(4 * 256 * 256), plain(fast.size());
    for (int cr = 0; cr < 256; ++cr) {
        std::fill(m.Cr.begin(), m.Cr.end(), static_cast<std::uint8_t>(cr));
        view::blitYCbCr(fast, 4 * 256, 0, 0, m);
        PlainYCbCr(plain, 4 * 256, 0, 0, m);
        ASSERT_TRUE(fast == plain) << "Cr " << cr;
    }
}

TEST(Picture, ImageIsRGBA) {
    view::Screen s;
    s.resize(2, 1);
    std::uint8_t* p = s.Frame().Pix.data.get();
    const std::uint8_t src[8] = {10, 20, 30, 255, 1, 2, 3, 0};
    std::copy(src, src + 8, p);
    const auto img = s.Image();
    ASSERT_EQ(img.W, 2);
    ASSERT_EQ(img.H, 1);
    EXPECT_EQ(img.Pix, (std::vector<std::uint8_t>{30, 20, 10, 255, 3, 2, 1, 255}));
}

TEST(Picture, NV12OfAnotherSizeResizesFirst) {
    view::Screen s;
    s.resize(1920, 1080);
    const auto before = s.Frame().Stamp;
    vcodec::NV12Frame f;
    f.W = 1280;
    f.H = 720;
    f.Pix.assign(vcodec::NV12Size(1280, 720), 128);
    std::fill(f.Pix.begin(), f.Pix.begin() + 1280 * 720, 235);  // video-range white
    s.putNV12(f);
    const auto after = s.Frame();
    EXPECT_EQ(after.Stamp, before + 2);
    EXPECT_EQ(after.W, 1280);
    EXPECT_EQ(after.H, 720);
    const std::uint8_t* p = At(after, 1279, 719);
    EXPECT_GE(p[0], 250);
    EXPECT_GE(p[2], 250);
    EXPECT_EQ(p[3], 255);
}

// A canvas with its own memory and a stride wider than the picture; it can be
// told to refuse Begin a number of times.
class FakeCanvas final : public view::Canvas {
  public:
    bool Begin(std::uint64_t gen) override {
        ++begins;
        if (refuse > 0) {
            --refuse;
            return false;
        }
        return gen == gen_;
    }
    Buffer Make(int w, int h) override {
        ++gen_;
        const int stride = 4 * w + 16;
        last = view::newPixels(static_cast<std::size_t>(stride) * h);
        return {last, stride, gen_};
    }
    void End() override { ++ends; }
    void Present(const base::Rect& part) override {
        ++presents;
        parts.push_back(part);
    }

    int refuse = 0, begins = 0, ends = 0, presents = 0;
    std::vector<base::Rect> parts;
    view::Pixels last;

  private:
    std::uint64_t gen_ = 0;
};

TEST(Picture, CanvasRefusingOnceGetsANewBuffer) {
    auto canvas = std::make_shared<FakeCanvas>();
    view::Screen s;
    s.Attach(canvas, nullptr);
    s.resize(8, 8);
    const view::Pixels first = canvas->last;
    EXPECT_EQ(s.Frame().Stride, 48);
    canvas->refuse = 1;
    s.put(Grey(2, 2, 200), 1, 1);
    EXPECT_NE(canvas->last.data, first.data);
    EXPECT_EQ(s.Frame().Pix.data, canvas->last.data);
    EXPECT_EQ(canvas->last.data[48 + 4], 200);
    EXPECT_EQ(canvas->presents, 1);
    EXPECT_EQ(canvas->ends, 1);
    // Refused twice: the picture is dropped and nothing is presented.
    const auto stamp = s.Frame().Stamp;
    canvas->refuse = 2;
    s.put(Grey(2, 2, 100), 1, 1);
    EXPECT_EQ(canvas->presents, 1);
    EXPECT_EQ(canvas->ends, 1);
    EXPECT_EQ(s.Frame().Stamp, stamp + 1);  // the new buffer's sizing only
}

TEST(Picture, PresentNamesThePartDrawn) {
    const struct {
        const char* name;
        int x, y, w, h;
        base::Rect want;
    } cases[] = {
        {"inside", 10, 5, 30, 20, {10, 5, 40, 25}},
        {"over the right and bottom edges", 90, 40, 30, 20, {90, 40, 100, 50}},
        {"over the left and top edges", -5, -3, 10, 10, {0, 0, 5, 7}},
        {"the whole picture", 0, 0, 100, 50, {0, 0, 100, 50}},
        {"beyond the picture", 120, 10, 8, 8, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto canvas = std::make_shared<FakeCanvas>();
        view::Screen s;
        s.Attach(canvas, nullptr);
        s.resize(100, 50);
        s.put(Grey(c.w, c.h, 50), c.x, c.y);
        ASSERT_EQ(canvas->parts.size(), 1u);
        EXPECT_EQ(canvas->parts[0], c.want);
    }
    // A video picture replaces every pixel.
    auto canvas = std::make_shared<FakeCanvas>();
    view::Screen s;
    s.Attach(canvas, nullptr);
    vcodec::NV12Frame f;
    f.W = 64;
    f.H = 32;
    f.Pix.assign(vcodec::NV12Size(64, 32), 128);
    s.putNV12(f);
    ASSERT_EQ(canvas->parts.size(), 1u);
    EXPECT_EQ(canvas->parts[0], (base::Rect{0, 0, 64, 32}));
}

TEST(Picture, FrameOutlivesAResize) {
    view::Screen s;
    s.resize(64, 64);
    s.put(Grey(64, 64, 77), 0, 0);
    const view::FrameView old = s.Frame();
    s.resize(32, 16);  // replaces the memory the reader still holds
    s.resize(640, 480);
    std::size_t sum = 0;
    for (std::size_t i = 0; i < old.Pix.size; ++i)
        sum += old.Pix.data[i];
    EXPECT_EQ(sum, 64u * 64 * (77 * 3 + 255));
}

// A JPEG of w x h with a colour gradient, made by libjpeg-turbo.
std::vector<std::uint8_t> MakeJPEG(int w, int h, int samp, int pf = TJPF_RGB) {
    const int ps = tjPixelSize[pf];
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * ps);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < ps; ++c)
                rgb[(static_cast<std::size_t>(y) * w + x) * ps + c] =
                    static_cast<std::uint8_t>((x * 7 + y * 3 + c * 60) & 0xff);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(tjCompress2(tj, rgb.data(), w, 0, h, pf, &out, &size, samp, 95, 0), 0);
    std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    return jpeg;
}

TEST(Picture, JPEGDecodeMatchesLibjpegTurbo) {
    const struct {
        int samp;
        const char* name;
    } cases[] = {{TJSAMP_444, "444"}, {TJSAMP_422, "422"}, {TJSAMP_420, "420"},
                 {TJSAMP_440, "440"}, {TJSAMP_411, "411"}, {TJSAMP_GRAY, "grey"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int w = 37, h = 21;  // not a multiple of any block size
        const auto jpeg = MakeJPEG(w, h, c.samp);
        view::JpegDecoder dec;
        auto pic = dec.Decode(jpeg);
        ASSERT_TRUE(pic);
        EXPECT_EQ(std::holds_alternative<view::GreyImage>(*pic), c.samp == TJSAMP_GRAY);
        std::vector<std::uint8_t> mine(4 * w * h);
        view::blitBGRA(mine, 4 * w, 0, 0, *pic);
        std::vector<std::uint8_t> ref(4 * w * h);
        tjhandle tj = tjInitDecompress();
        ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), ref.data(), w, 4 * w, h, TJPF_BGRX,
                                TJFLAG_FASTUPSAMPLE),
                  0);
        tjDestroy(tj);
        int worst = 0;
        for (std::size_t i = 0; i < mine.size(); i += 4)
            for (int k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int(mine[i + k]) - int(ref[i + k])));
        EXPECT_LE(worst, 2);
    }
}

TEST(Picture, JPEGDecoderReusedAcrossPictures) {
    // One decoder keeps its planes from picture to picture: after a larger
    // picture, or one of another kind, each result equals a fresh decoder's.
    const struct {
        int w, h, samp;
    } seq[] = {{304, 224, TJSAMP_420}, {37, 21, TJSAMP_444}, {64, 64, TJSAMP_GRAY},
               {41, 9, TJSAMP_422},    {3, 3, TJSAMP_420},   {200, 30, TJSAMP_411},
               {17, 33, TJSAMP_440},   {9, 9, TJSAMP_GRAY},  {304, 224, TJSAMP_420}};
    view::JpegDecoder reused;
    for (const auto& c : seq) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " samp " << c.samp);
        const auto jpeg = MakeJPEG(c.w, c.h, c.samp);
        view::JpegDecoder fresh;
        const view::Picture* a = reused.Decode(jpeg);
        ASSERT_TRUE(a);
        std::vector<std::uint8_t> mine(4 * c.w * c.h), ref(4 * c.w * c.h);
        view::blitBGRA(mine, 4 * c.w, 0, 0, *a);
        const view::Picture* b = fresh.Decode(jpeg);
        ASSERT_TRUE(b);
        view::blitBGRA(ref, 4 * c.w, 0, 0, *b);
        EXPECT_TRUE(mine == ref);
    }
}

TEST(Picture, JPEGsNotDrawn) {
    view::JpegDecoder dec;
    EXPECT_FALSE(dec.Decode({}));
    const std::vector<std::uint8_t> junk = {0xff, 0xd8, 0xff, 0x00, 1, 2, 3};
    EXPECT_FALSE(dec.Decode(junk));
    // A CMYK JPEG is neither YCbCr nor grey.
    const int w = 8, h = 8;
    std::vector<std::uint8_t> cmyk(w * h * 4, 100);
    tjhandle tj = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    ASSERT_EQ(tjCompress2(tj, cmyk.data(), w, 0, h, TJPF_CMYK, &out, &size, TJSAMP_444, 90, 0), 0);
    const std::vector<std::uint8_t> jpeg(out, out + size);
    tjFree(out);
    tjDestroy(tj);
    EXPECT_FALSE(dec.Decode(jpeg));
    // The decoder is still good afterwards.
    EXPECT_TRUE(dec.Decode(MakeJPEG(16, 16, TJSAMP_420)));
}

}  // namespace
