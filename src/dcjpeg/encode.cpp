#include "dcjpeg/encode.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include "dcjpeg/kernels.h"
#include "dcjpeg/tables.h"

// The scan (colour conversion, DCT, quantisation and Huffman coding) is built
// twice on x86-64 with GCC, for AVX2-class processors (x86-64-v3) and for the
// baseline, and the loader picks one through an ifunc; everything the scan
// calls is inlined into it. Not under ThreadSanitizer, whose runtime is not
// ready when ifunc resolvers run, nor for profiling builds.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_THREAD__) && !defined(DCJPEG_PROFILE)
#define DCJPEG_SCAN_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define DCJPEG_SCAN_CLONES
#endif

namespace dcjpeg {
namespace {

using kernel::Recip;

// Entropy-coded bytes and segment headers are staged here and handed to the
// writer in runs; a block never needs more than kRoom bytes (at most 64 codes
// of 27 bits, doubled by byte stuffing).
constexpr std::size_t kStage = 8192;
constexpr std::size_t kRoom = 1024;
constexpr std::ptrdiff_t kPrefetchAhead = 4 * 64;  // bytes: four MCUs of RGBA

// The DCT of the scan gives its coefficients transposed (natural index 8v+u
// at 8u+v); quantisation and the non-zero mask work in that order.
constexpr int natOfT(int t) {
    return ((t & 7) << 3) | (t >> 3);
}

// kUnzigT[k]: where zigzag position k sits in the transposed order.
constexpr std::array<std::uint8_t, 64> kUnzigT = [] {
    std::array<std::uint8_t, 64> t{};
    for (int k = 0; k < 64; ++k)
        t[k] = std::uint8_t(natOfT(unzig[k]));
    return t;
}();

// kZigOfT[t]: the zigzag position of transposed index t.
constexpr std::array<std::uint8_t, 64> kZigOfT = [] {
    std::array<std::uint8_t, 64> z{};
    for (int k = 0; k < 64; ++k)
        z[kUnzigT[k]] = std::uint8_t(k);
    return z;
}();

// A non-zero mask in transposed order to one in zigzag order, a byte at a
// time: kZigMask[g][b] has bit kZigOfT[8g + i] set for each bit i of b.
constexpr auto kZigMask = [] {
    std::array<std::array<std::uint64_t, 256>, 8> m{};
    for (int g = 0; g < 8; ++g)
        for (int b = 0; b < 256; ++b)
            for (int i = 0; i < 8; ++i)
                if (b & (1 << i)) m[g][b] |= std::uint64_t(1) << kZigOfT[8 * g + i];
    return m;
}();

// The state of one call of Encode. The bit accumulator is 64 bits wide and is
// drained four bytes at a time, so fewer flushes interrupt the entropy coder.
struct encoder {
    writer* w = nullptr;
    bool failed = false;  // err is set
    base::Error err;
    std::uint8_t buf[16];
    std::uint64_t bits = 0;  // pending bits are the low nBits
    std::uint32_t nBits = 0;
    std::array<QuantTable, 2> quant;
    Recip recip[2];     // in transposed order
    std::size_t n = 0;  // bytes in stage
    alignas(64) std::uint8_t stage[kStage];

    void fail(base::Error e) {
        if (!failed) {
            failed = true;
            err = std::move(e);
        }
    }

    // Hands the staged bytes to the writer (dropped once an error is set).
    void drain() {
        if (n > 0 && !failed) {
            auto r = w->Write(std::span<const std::uint8_t>(stage, n));
            if (!r) {
                fail(r.error());
            } else if (*r < n) {
                fail(base::Error("short write"));
            }
        }
        n = 0;
    }

    void write(const std::uint8_t* p, std::size_t len) {
        while (len > 0) {
            if (n == kStage) drain();
            std::size_t k = std::min(len, kStage - n);
            std::memcpy(stage + n, p, k);
            n += k;
            p += k;
            len -= k;
        }
    }

    void writeByte(std::uint8_t b) {
        if (n == kStage) drain();
        stage[n++] = b;
    }

    void flush() {
        drain();
        if (failed) return;
        if (auto r = w->Flush(); !r) fail(r.error());
    }

    void writeMarkerHeader(std::uint8_t marker, int markerlen) {
        buf[0] = 0xff;
        buf[1] = marker;
        buf[2] = std::uint8_t(markerlen >> 8);
        buf[3] = std::uint8_t(markerlen & 0xff);
        write(buf, 4);
    }

    void writeDQT() {
        constexpr int markerlen = 2 + 2 * (1 + 64);
        writeMarkerHeader(0xdb, markerlen);
        for (int i = 0; i < 2; ++i) {
            writeByte(std::uint8_t(i));
            write(quant[i].data(), 64);
        }
    }

    void writeSOF0(int width, int height, int nComponent) {
        const int markerlen = 8 + 3 * nComponent;
        writeMarkerHeader(0xc0, markerlen);
        buf[0] = 8;  // 8-bit colour
        buf[1] = std::uint8_t(height >> 8);
        buf[2] = std::uint8_t(height & 0xff);
        buf[3] = std::uint8_t(width >> 8);
        buf[4] = std::uint8_t(width & 0xff);
        buf[5] = std::uint8_t(nComponent);
        if (nComponent == 1) {
            buf[6] = 1;
            buf[7] = 0x11;
            buf[8] = 0x00;
        } else {
            for (int i = 0; i < nComponent; ++i) {
                buf[3 * i + 6] = std::uint8_t(i + 1);
                buf[3 * i + 7] = i == 0 ? 0x22 : 0x11;  // 4:2:0
                buf[3 * i + 8] = i == 0 ? 0 : 1;
            }
        }
        write(buf, std::size_t(3 * (nComponent - 1) + 9));
    }

    void writeDHT(int nComponent) {
        static constexpr std::uint8_t kClassId[4] = {0x00, 0x10, 0x01, 0x11};
        const int nSpecs = nComponent == 1 ? 2 : 4;
        int markerlen = 2;
        for (int i = 0; i < nSpecs; ++i)
            markerlen += 1 + 16 + int(theHuffmanSpec[i].value.size());
        writeMarkerHeader(0xc4, markerlen);
        for (int i = 0; i < nSpecs; ++i) {
            const huffmanSpec& s = theHuffmanSpec[i];
            writeByte(kClassId[i]);
            write(s.count.data(), s.count.size());
            write(s.value.data(), s.value.size());
        }
    }
};

// --- entropy coding: inlined into the scan -----------------------------------

// Four whole bytes, big-endian, each FFh followed by 00h.
DCJPEG_INLINE void put4(encoder& e, std::uint32_t w) {
    // Zero-byte test on ~w: true when some byte of w is FFh.
    if ((((~w) - 0x01010101u) & w & 0x80808080u) == 0) {
        std::uint32_t be = w;
        if constexpr (std::endian::native == std::endian::little) be = std::byteswap(w);
        std::memcpy(e.stage + e.n, &be, 4);
        e.n += 4;
        return;
    }
    for (int s = 24; s >= 0; s -= 8) {
        std::uint8_t b = std::uint8_t(w >> s);
        e.stage[e.n++] = b;
        if (b == 0xff) e.stage[e.n++] = 0x00;
    }
}

// Appends the low n bits of bits (n ≤ 27, nothing above them set).
DCJPEG_INLINE void emit(encoder& e, std::uint32_t bits, std::uint32_t n) {
    e.bits = (e.bits << n) | bits;
    e.nBits += n;
    if (e.nBits >= 32) {
        e.nBits -= 32;
        put4(e, std::uint32_t(e.bits >> e.nBits));
    }
}

DCJPEG_INLINE void emitHuff(encoder& e, const huffmanLUT& h, std::uint32_t value) {
    std::uint32_t x = h[value];
    emit(e, x & 0xffffff, x >> 24);
}

// The symbol run << 4 | size and then the low size bits of value (of value − 1
// when negative), as one run of bits.
DCJPEG_INLINE void emitHuffRLE(encoder& e, const huffmanLUT& h, std::int32_t runLength,
                               std::int32_t value) {
    // Branch-free: the signs of coefficients are unpredictable.
    const std::int32_t sign = value >> 31;  // 0 or −1
    const std::uint32_t a = std::uint32_t((value ^ sign) - sign);
    const std::uint32_t b = std::uint32_t(value + sign);  // value − 1 when negative
    const std::uint32_t nBits = std::uint32_t(std::bit_width(a));
    const std::uint32_t x = h[(std::uint32_t(runLength) << 4) | nBits];
    const std::uint32_t code = x & 0xffffff, len = x >> 24;
    // With nBits 0 the mask is 0 and only the code goes out.
    emit(e, (code << nBits) | (b & ((1u << nBits) - 1)), len + nBits);
}

// fdct, quantisation, then the DC difference and the AC run-lengths in zigzag
// order with table q (0 luminance, 1 chrominance). Row i of the block starts
// at b + stride·i.
DCJPEG_KERNEL void writeBlock(encoder& e, const std::int32_t* b, std::ptrdiff_t stride, int q,
                              std::int32_t& prevDC) {
    if (e.n > kStage - kRoom) e.drain();
    alignas(64) std::int32_t c[64];
    kernel::fdctT(b, stride, c);
    kernel::quantise(c, e.recip[q]);
    const std::uint64_t nat = kernel::nonZeroMask(c);
    std::uint64_t mask = 0;
    for (int g = 0; g < 8; ++g)
        mask |= kZigMask[std::size_t(g)][(nat >> (8 * g)) & 255];
    mask &= ~std::uint64_t(1);

    const huffmanLUT& dc = theHuffmanLUT[2 * q];
    const huffmanLUT& ac = theHuffmanLUT[2 * q + 1];
    emitHuffRLE(e, dc, 0, c[0] - prevDC);  // c[0] is the DC coefficient in either order
    prevDC = c[0];

    int last = 0;
    while (mask != 0) {
        int k = std::countr_zero(mask);
        mask &= mask - 1;
        int run = k - last - 1;
        while (run > 15) {
            emitHuff(e, ac, 0xf0);
            run -= 16;
        }
        emitHuffRLE(e, ac, run, c[kUnzigT[std::size_t(k)]]);
        last = k;
    }
    if (last != 63) emitHuff(e, ac, 0x00);
}

// --- the picture kinds ---------------------------------------------------------

// Coordinates are clamped to (maximum − 1) so that samples outside the
// picture repeat the last column and row.
DCJPEG_INLINE long long clampTo(long long v, long long max) {
    return v < max ? v : max - 1;
}

DCJPEG_INLINE void scanGray(encoder& e, const Gray& m) {
    const base::Rect r = m.Rect;
    std::int32_t prevDC = 0;
    alignas(64) std::int32_t blk[64];
    std::uint8_t tile[64];
    for (long long y = r.Top; y < r.Bottom; y += 8) {
        for (long long x = r.Left; x < r.Right; x += 8) {
            if (r.Right - x >= 8 && r.Bottom - y >= 8) {
                kernel::grayBlock(m.Pix + m.PixOffset(int(x), int(y)), m.Stride, blk);
            } else {
                for (int dy = 0; dy < 8; ++dy) {
                    const int sy = int(clampTo(y + dy, r.Bottom));
                    for (int dx = 0; dx < 8; ++dx)
                        tile[dy * 8 + dx] = m.Pix[m.PixOffset(int(clampTo(x + dx, r.Right)), sy)];
                }
                kernel::grayBlock(tile, 8, blk);
            }
            writeBlock(e, blk, 8, 0, prevDC);
        }
    }
}

using kernel::MCU;

// The four luminance blocks, then Cb, then Cr (one loop, so that writeBlock is
// inlined once per picture kind).
DCJPEG_INLINE void writeMCU(encoder& e, const MCU& u, std::int32_t* prevDC) {
    for (int i = 0; i < 6; ++i) {
        if (i < 4) {
            writeBlock(e, u.Block(i), 16, 0, prevDC[0]);
        } else {
            writeBlock(e, i == 4 ? u.cb : u.cr, 8, 1, prevDC[i - 3]);
        }
    }
}

DCJPEG_INLINE void scanRGBA(encoder& e, const RGBA& m) {
    const base::Rect r = m.Rect;
    std::int32_t prevDC[3] = {0, 0, 0};
    MCU u;
    alignas(64) std::uint8_t tile[16 * 64];
    for (long long y = r.Top; y < r.Bottom; y += 16) {
        for (long long x = r.Left; x < r.Right; x += 16) {
            if (r.Right - x >= 16 && r.Bottom - y >= 16) {
                const std::uint8_t* p = m.Pix + m.PixOffset(int(x), int(y));
                // The MCU's 16 rows lie a whole stride apart, too many streams
                // for the hardware prefetcher: ask for the rows a few MCUs
                // ahead (a prefetch past the end of a row never faults).
                const std::uintptr_t ahead = reinterpret_cast<std::uintptr_t>(p) + kPrefetchAhead;
                for (int k = 0; k < 16; ++k)
                    __builtin_prefetch(
                        reinterpret_cast<const void*>(ahead + std::uintptr_t(k * m.Stride)));
                kernel::rgbaMCU(p, m.Stride, u);
            } else {
                for (int dy = 0; dy < 16; ++dy) {
                    const int sy = int(clampTo(y + dy, r.Bottom));
                    for (int dx = 0; dx < 16; ++dx) {
                        const int sx = int(clampTo(x + dx, r.Right));
                        std::memcpy(tile + dy * 64 + dx * 4, m.Pix + m.PixOffset(sx, sy), 4);
                    }
                }
                kernel::rgbaMCU(tile, 64, u);
            }
            writeMCU(e, u, prevDC);
        }
    }
}

DCJPEG_INLINE void scanYCbCr(encoder& e, const YCbCr& m) {
    const base::Rect r = m.Rect;
    std::int32_t prevDC[3] = {0, 0, 0};
    MCU u;
    std::uint8_t y16[256], cb16[256], cr16[256];
    for (long long y = r.Top; y < r.Bottom; y += 16) {
        for (long long x = r.Left; x < r.Right; x += 16) {
            for (int dy = 0; dy < 16; ++dy) {
                const int sy = int(clampTo(y + dy, r.Bottom));
                for (int dx = 0; dx < 16; ++dx) {
                    const int sx = int(clampTo(x + dx, r.Right));
                    const std::ptrdiff_t yi = m.YOffset(sx, sy), ci = m.COffset(sx, sy);
                    y16[dy * 16 + dx] = m.Y[yi];
                    cb16[dy * 16 + dx] = m.Cb[ci];
                    cr16[dy * 16 + dx] = m.Cr[ci];
                }
            }
            kernel::planesMCU(y16, cb16, cr16, u);
            writeMCU(e, u, prevDC);
        }
    }
}

DCJPEG_INLINE void scanImage(encoder& e, const Image& m) {
    const base::Rect r = m.Rect;
    std::int32_t prevDC[3] = {0, 0, 0};
    MCU u;
    alignas(64) std::uint8_t tile[16 * 64];
    for (long long y = r.Top; y < r.Bottom; y += 16) {
        for (long long x = r.Left; x < r.Right; x += 16) {
            for (int dy = 0; dy < 16; ++dy) {
                const int sy = int(clampTo(y + dy, r.Bottom));
                for (int dx = 0; dx < 16; ++dx) {
                    const Color16 c = m.At(int(clampTo(x + dx, r.Right)), sy);
                    std::uint8_t* t = tile + dy * 64 + dx * 4;
                    t[0] = std::uint8_t(c.R >> 8);
                    t[1] = std::uint8_t(c.G >> 8);
                    t[2] = std::uint8_t(c.B >> 8);
                    t[3] = 0xff;
                }
            }
            kernel::rgbaMCU(tile, 64, u);
            writeMCU(e, u, prevDC);
        }
    }
}

// The entropy-coded data of the one scan, ending with 7 one-bits so that a
// pending partial byte is completed with ones (leftover bits are dropped).
DCJPEG_SCAN_CLONES void writeScan(encoder& e, const Picture& m) {
    if (const Gray* g = std::get_if<Gray>(&m)) {
        scanGray(e, *g);
    } else if (const RGBA* p = std::get_if<RGBA>(&m)) {
        scanRGBA(e, *p);
    } else if (const YCbCr* y = std::get_if<YCbCr>(&m)) {
        scanYCbCr(e, *y);
    } else {
        scanImage(e, std::get<Image>(m));
    }
    if (e.n > kStage - kRoom) e.drain();
    emit(e, 0x7f, 7);
    while (e.nBits >= 8) {
        e.nBits -= 8;
        std::uint8_t b = std::uint8_t(e.bits >> e.nBits);
        e.stage[e.n++] = b;
        if (b == 0xff) e.stage[e.n++] = 0x00;
    }
    e.nBits = 0;
}

void writeSOS(encoder& e, const Picture& m) {
    static constexpr std::uint8_t kGray[] = {0xff, 0xda, 0x00, 0x08, 0x01,
                                             0x01, 0x00, 0x00, 0x3f, 0x00};
    static constexpr std::uint8_t kColour[] = {0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00,
                                               0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00};
    if (std::holds_alternative<Gray>(m)) {
        e.write(kGray, sizeof kGray);
    } else {
        e.write(kColour, sizeof kColour);
    }
    writeScan(e, m);
}

}  // namespace

base::Status Encode(Sink& w, const Picture& m, std::optional<Options> o) {
    const base::Rect b = Bounds(m);
    const long long width = (long long)b.Right - b.Left, height = (long long)b.Bottom - b.Top;
    if (width >= (1 << 16) || height >= (1 << 16)) {
        return base::Fail(std::string(kErrTooLarge));
    }
    writer* wr = dynamic_cast<writer*>(&w);
    std::optional<bufferedWriter> bw;
    if (wr == nullptr) wr = &bw.emplace(w);

    encoder e;
    e.w = wr;
    e.quant = scaledQuant(o ? o->Quality : 75);
    for (int i = 0; i < 2; ++i) {
        std::uint8_t steps[64];
        for (int t = 0; t < 64; ++t)
            steps[t] = e.quant[i][kZigOfT[std::size_t(t)]];
        e.recip[i] = kernel::recipFor(steps);
    }
    const int nComponent = std::holds_alternative<Gray>(m) ? 1 : 3;

    static constexpr std::uint8_t kSOI[] = {0xff, 0xd8};
    static constexpr std::uint8_t kEOI[] = {0xff, 0xd9};
    e.write(kSOI, 2);
    e.writeDQT();
    e.writeSOF0(int(width), int(height), nComponent);
    e.writeDHT(nComponent);
    writeSOS(e, m);
    e.write(kEOI, 2);
    e.flush();
    if (e.failed) return base::Fail(e.err);
    return {};
}

}  // namespace dcjpeg
