/*
 * Builds a whole baseline JPEG from a picture in the plainest way, and reads the Huffman symbols
 * of gray entropy data back, so that a test has something simple to compare with. ReferenceEncode
 * derives the tables, writes the headers, then takes blocks through sample conversion, the two DCT
 * passes, quantising and Huffman coding. Colour goes in 16×16 units whose chroma is halved before
 * coding. The bit accumulator and the previous DC values carry over from block to block, so block
 * order is part of the result. Encoder and symbol reader share the same code tables.
 */
#include "dcjpeg/reference.h"

#include <algorithm>

namespace reftest {
namespace {

using dcjpeg::Picture;

// Maps a zigzag position to its natural index, row * 8 + column: position 2 is index 8, the first
// sample of the second row.
const std::uint8_t kZig[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

// Tables K.1 and K.2 in natural order.
const int kLum[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99,
};
const int kChrom[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
};

// count[i] is the number of codes of i + 1 bits and value lists the symbols in code order, so the
// counts must add up to value.size(); lut() and decodeSymbol() index value on that assumption.
struct Spec {
    std::vector<int> count;
    std::vector<int> value;
};

// The DC tables hold the size categories 0 to 11, listed in plain order.
std::vector<int> range12() {
    std::vector<int> v;
    for (int i = 0; i < 12; ++i)
        v.push_back(i);
    return v;
}

// Index 0 is luminance DC, 1 luminance AC, 2 chrominance DC and 3 chrominance AC, so writeBlock
// finds the pair of quantiser q at 2 * q and 2 * q + 1.
const Spec& spec(int i) {
    static const Spec specs[4] = {
        {{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, range12()},
        {{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d},
         {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
          0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52,
          0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25,
          0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45,
          0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64,
          0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
          0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
          0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6,
          0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3,
          0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8,
          0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
        {{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, range12()},
        {{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77},
         {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61,
          0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33,
          0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18,
          0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44,
          0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63,
          0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
          0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
          0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
          0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
          0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7,
          0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa}},
    };
    return specs[i];
}

// Look-up table built the plain way: one entry more than the largest symbol.
std::vector<std::uint32_t> lut(const Spec& s) {
    int maxValue = 0;
    for (int v : s.value)
        maxValue = std::max(maxValue, v);
    std::vector<std::uint32_t> t(std::size_t(maxValue) + 1, 0);
    std::uint32_t code = 0;
    std::size_t k = 0;
    for (int i = 0; i < 16; ++i) {
        // An entry packs the code length into the top 8 bits and the code into the low 24; codes
        // have at most 16 bits, so the two cannot meet.
        std::uint32_t nBits = std::uint32_t(i + 1) << 24;
        for (int j = 0; j < s.count[std::size_t(i)]; ++j) {
            t[std::size_t(s.value[k])] = nBits | code;
            ++code;
            ++k;
        }
        // Codes of the next length start at twice the first unused code. In the luminance DC table
        // 00 is the one 2-bit code, so the five 3-bit codes run from 010 to 110 and the 4-bit one
        // is 1110.
        code <<= 1;
    }
    return t;
}

// A rotation with three multiplications instead of four: p = a * (k1 + k2) + b * k1 and q = a * k1
// + b * (k1 - k3). With 8867, 12540 and 30274 that is 21407a + 8867b and 8867a - 21407b.
void box(std::int32_t a, std::int32_t b, std::int32_t k1, std::int32_t k2, std::int32_t k3,
         std::int32_t& p, std::int32_t& q) {
    std::int32_t z = (a + b) * k1;
    p = z + a * k2;
    q = z - b * k3;
}

// First pass, down the columns. Its constants carry 18 fraction bits and nothing is rounded here;
// refRows expects exactly this scale.
void refCols(std::int32_t* b) {
    for (int c = 0; c < 8; ++c) {
        std::int32_t x[8];
        for (int i = 0; i < 8; ++i)
            x[i] = b[8 * i + c];
        std::int32_t s07 = x[0] + x[7], d07 = x[0] - x[7];
        std::int32_t s16 = x[1] + x[6], d16 = x[1] - x[6];
        std::int32_t s25 = x[2] + x[5], d25 = x[2] - x[5];
        std::int32_t s34 = x[3] + x[4], d34 = x[3] - x[4];
        std::int32_t t0 = s07 + s34, t3 = s07 - s34, t1 = s16 + s25, t2 = s16 - s25;
        std::int32_t out[8];
        // Samples arrive as 0 to 255; taking 1024 = 8 * 128 from the sum of eight centres them on
        // zero. The other outputs are built from differences, in which the offset cancels.
        out[0] = (t0 + t1 - 1024) << 18;
        out[4] = (t0 - t1) << 18;
        box(t3, t2, 141871, 200637, 484379, out[2], out[6]);
        std::int32_t A, B, C, D;
        box(d07, d34, 217965, -72326, 363604, A, B);
        box(d16, d25, 257107, -205965, 308249, C, D);
        out[1] = (C + B) + (D + A);
        out[7] = (C + B) - (D + A);
        // 5793 / 4096 is about the square root of 2. Shifting before the multiplication keeps the
        // product within 32 bits, at the cost of the low bits, so the order affects the result.
        out[3] = ((B - C) >> 12) * 5793;
        out[5] = ((A - D) >> 12) * 5793;
        for (int i = 0; i < 8; ++i)
            b[8 * i + c] = out[i];
    }
}

// Second pass, along the rows, on values with 18 fraction bits. It removes that scale with
// rounding and leaves integers in place.
void refRows(std::int32_t* b) {
    for (int r = 0; r < 8; ++r) {
        std::int32_t* x = b + 8 * r;
        std::int32_t s07 = x[0] + x[7], d07 = x[0] - x[7];
        std::int32_t s16 = x[1] + x[6], d16 = x[1] - x[6];
        std::int32_t s25 = x[2] + x[5], d25 = x[2] - x[5];
        std::int32_t s34 = x[3] + x[4], d34 = x[3] - x[4];
        // Dropping 14 bits makes room for constants that carry 14 fraction bits, so the products
        // are back at 18. The shift comes after the subtraction; shifting the inputs first would
        // round differently.
        d07 >>= 14;
        d16 >>= 14;
        d25 >>= 14;
        d34 >>= 14;
        std::int32_t t0 = s07 + s34, t1 = s16 + s25;
        std::int32_t t3 = (s07 - s34) >> 14, t2 = (s16 - s25) >> 14;
        std::int32_t out[8];
        // 131072 is half of 1 << 18, so the shift rounds to nearest. The sum needs samples within
        // 0 to 255: a block of zeros reaches exactly -2^31 before the rounding term, the lowest
        // value that fits.
        out[0] = (t0 + t1 + 131072) >> 18;
        out[4] = (t0 - t1 + 131072) >> 18;
        std::int32_t e2, e6;
        box(t3, t2, 8867, 12540, 30274, e2, e6);
        out[2] = (e2 + 131072) >> 18;
        out[6] = (e6 + 131072) >> 18;
        std::int32_t A, B, C, D;
        box(d07, d34, 13623, -4521, 22725, A, B);
        box(d16, d25, 16069, -12873, 19265, C, D);
        out[1] = ((C + B) + (A + D) + 131072) >> 18;
        out[7] = ((C + B) - (A + D) + 131072) >> 18;
        out[3] = (((B - C) >> 14) * 23170 + 131072) >> 18;
        out[5] = (((A - D) >> 14) * 23170 + 131072) >> 18;
        for (int i = 0; i < 8; ++i)
            x[i] = out[i];
    }
}

// Rounds to nearest with halves away from zero, for positive b. Both signs behave alike: 5 / 2
// gives (5 + 1) / 2 = 3 and -5 / 2 gives -((1 + 5) / 2) = -3.
std::int32_t divRound(std::int32_t a, std::int32_t b) {
    if (a >= 0) return (a + (b >> 1)) / b;
    return -(((b >> 1) - a) / b);
}

// Output bytes plus the bits that do not fill a byte yet. Pending bits sit at the top of `bits`,
// and nBits stays below 8 between calls.
struct Enc {
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0, nBits = 0;
    // Kept in zigzag order, as the quantisation segment stores them, while the DCT output is in
    // natural order.
    std::uint8_t quant[2][64];
    std::vector<std::uint32_t> luts[4];

    // Appends the low n bits of b, which must have nothing set above them; n is at least 1. With 3
    // bits pending and n = 6 the total is 9, so one byte goes out and one bit waits.
    void emit(std::uint32_t b, std::uint32_t n) {
        n += nBits;
        b <<= 32 - n;
        b |= bits;
        while (n >= 8) {
            std::uint8_t c = std::uint8_t(b >> 24);
            out.push_back(c);
            // A data byte of FFh is followed by 00h, or a decoder would take it for the start of a
            // marker.
            if (c == 0xff) out.push_back(0);
            b <<= 8;
            n -= 8;
        }
        bits = b;
        nBits = n;
    }
    void emitHuff(int h, std::int32_t v) {
        std::uint32_t x = luts[h][std::size_t(v)];
        emit(x & ((1 << 24) - 1), x >> 24);
    }
    // Codes a value as the symbol run << 4 | size, then size raw bits. A negative value sends the
    // low bits of v - 1: for -5 the size is 3 and -6 ends in 010, while 5 sends 101. The run must
    // be at most 15 to fit its four bits.
    void emitHuffRLE(int h, std::int32_t run, std::int32_t v) {
        std::int32_t a = v, b = v;
        if (a < 0) {
            a = -v;
            b = v - 1;
        }
        std::uint32_t nb = 0;
        // Finds the bit length of the magnitude: 0 gives 0, 1 gives 1 and 5 gives 3.
        while ((1 << nb) <= a)
            ++nb;
        emitHuff(h, (run << 4) | std::int32_t(nb));
        if (nb > 0) emit(std::uint32_t(b) & ((1u << nb) - 1), nb);
    }
    // Transforms b in place, so the caller's samples are gone afterwards. The returned quantised
    // DC must come back as prevDC for the next block of the same component, since the stream holds
    // differences.
    std::int32_t writeBlock(std::int32_t* b, int q, std::int32_t prevDC) {
        RefFdct(b);
        std::int32_t dc = divRound(b[0], 8 * quant[q][0]);
        emitHuffRLE(2 * q, 0, dc - prevDC);
        std::int32_t run = 0;
        for (int zig = 1; zig < 64; ++zig) {
            std::int32_t ac = divRound(b[kZig[zig]], 8 * quant[q][zig]);
            if (ac == 0) {
                ++run;
            } else {
                // F0h stands for sixteen zeros, so a run of 20 becomes one F0h and a run of 4.
                // This waits for a nonzero coefficient, because zeros at the end of a block are
                // covered by the single 00h below.
                while (run > 15) {
                    emitHuff(2 * q + 1, 0xf0);
                    run -= 16;
                }
                emitHuffRLE(2 * q + 1, run, ac);
                run = 0;
            }
        }
        // End of block. When the last coefficient is nonzero the run is 0 and the symbol is left
        // out, as the decoder has counted 64 coefficients by then.
        if (run > 0) emitHuff(2 * q + 1, 0x00);
        return dc;
    }
};

void rgb(std::int32_t r, std::int32_t g, std::int32_t b, std::int32_t& y, std::int32_t& cb,
         std::int32_t& cr) {
    // Weights in 1/65536 that add up to 65536, so white stays 255; 1 << 15 rounds to nearest.
    y = (19595 * r + 38470 * g + 7471 * b + (1 << 15)) >> 16;
    // The chroma weights add up to zero, so grays land on the offset. 257 << 15 is 128.5 in this
    // scale: the centre 128 plus the rounding half.
    std::int32_t c = -11056 * r - 21712 * g + 32768 * b + 257 * (1 << 15);
    // A bit above the low 24 means the result is negative or at least 256. Pure blue gives exactly
    // 1 << 24 and is cut to 255.
    if (std::uint32_t(c) & 0xff000000u) {
        c = c < 0 ? 0 : 255;
    } else {
        c >>= 16;
    }
    cb = c;
    c = 32768 * r - 27440 * g - 5328 * b + 257 * (1 << 15);
    if (std::uint32_t(c) & 0xff000000u) {
        c = c < 0 ? 0 : 255;
    } else {
        c >>= 16;
    }
    cr = c;
}

// The converter of one 8×8 quadrant at (px, py): fills y, cb, cr.
void convert(const Picture& m, int px, int py, std::int32_t* y, std::int32_t* cb,
             std::int32_t* cr) {
    const base::Rect b = dcjpeg::Bounds(m);
    const int xmax = b.Right - 1, ymax = b.Bottom - 1;
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 8; ++i) {
            // Blocks may reach past the right or bottom edge; the last column and row are repeated
            // there. The coordinates are absolute, as the bounds need not start at 0.
            const int sx = std::min(px + i, xmax), sy = std::min(py + j, ymax);
            const int k = 8 * j + i;
            if (auto* p = std::get_if<dcjpeg::RGBA>(&m)) {
                const std::uint8_t* s = p->Pix + p->PixOffset(sx, sy);
                rgb(s[0], s[1], s[2], y[k], cb[k], cr[k]);
            } else if (auto* g = std::get_if<dcjpeg::Gray>(&m)) {
                // Gray leaves cb and cr unset; ReferenceEncode does not read them for gray
                // pictures.
                y[k] = g->Pix[g->PixOffset(sx, sy)];
            } else if (auto* c = std::get_if<dcjpeg::YCbCr>(&m)) {
                y[k] = c->Y[c->YOffset(sx, sy)];
                cb[k] = c->Cb[c->COffset(sx, sy)];
                cr[k] = c->Cr[c->COffset(sx, sy)];
            } else {
                const dcjpeg::Color16 col = std::get<dcjpeg::Image>(m).At(sx, sy);
                rgb(col.R >> 8, col.G >> 8, col.B >> 8, y[k], cb[k], cr[k]);
            }
        }
    }
}

// Halves four 8×8 chroma blocks into one. Quadrants 0 to 3 land at offsets 0, 4, 32 and 36, and
// each output sample is the average of a 2×2 square, with halves rounded up.
void scale(std::int32_t* dst, std::int32_t src[4][64]) {
    for (int i = 0; i < 4; ++i) {
        const int dstOff = ((i & 2) << 4) | ((i & 1) << 2);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int j = 16 * y + 2 * x;
                const std::int32_t sum = src[i][j] + src[i][j + 1] + src[i][j + 8] + src[i][j + 9];
                dst[8 * y + x + dstOff] = (sum + 2) >> 2;
            }
        }
    }
}

// Unpacks the data to one int per bit, high bit first, leaving out the 00h after an FFh. Markers
// are not recognised, so the input has to be entropy data alone.
struct BitReader {
    std::vector<int> bits;
    std::size_t pos = 0;
    explicit BitReader(const std::vector<std::uint8_t>& d) {
        for (std::size_t i = 0; i < d.size(); ++i) {
            for (int b = 7; b >= 0; --b)
                bits.push_back((d[i] >> b) & 1);
            if (d[i] == 0xff && i + 1 < d.size() && d[i + 1] == 0x00) ++i;
        }
    }
    bool read(int& bit) {
        if (pos >= bits.size()) return false;
        bit = bits[pos++];
        return true;
    }
};

// Decodes one symbol of spec s.
bool decodeSymbol(BitReader& r, const Spec& s, int& symbol) {
    // `first` is the first code of the current length and k the index of its symbol. For the bits
    // 100 in the luminance DC table, length 3 has first = 2 and k = 1, so code 4 yields value[3],
    // which is 3.
    int code = 0, first = 0, k = 0;
    for (int len = 1; len <= 16; ++len) {
        int bit;
        if (!r.read(bit)) return false;
        code = (code << 1) | bit;
        const int n = s.count[std::size_t(len - 1)];
        if (code - first < n) {
            symbol = s.value[std::size_t(k + code - first)];
            return true;
        }
        k += n;
        first = (first + n) << 1;
    }
    return false;
}

}  // namespace

// Data that ends early or holds an unknown code returns the symbols read so far with ok still
// false; the padding fields are filled in after the last block.
Symbols DecodeGraySymbols(const std::vector<std::uint8_t>& entropy, int blocks) {
    Symbols out;
    BitReader r(entropy);
    auto skip = [&](int n) {
        int bit;
        for (int i = 0; i < n; ++i)
            if (!r.read(bit)) return false;
        return true;
    };
    for (int b = 0; b < blocks; ++b) {
        int sym;
        // The DC symbol is itself the number of raw bits behind it, which are skipped, not
        // decoded.
        if (!decodeSymbol(r, spec(0), sym) || !skip(sym)) return out;
        out.symbols.push_back(sym);
        int k = 1;
        while (k < 64) {
            if (!decodeSymbol(r, spec(1), sym)) return out;
            out.symbols.push_back(sym);
            if (sym == 0x00) break;
            if (sym == 0xf0) {
                k += 16;
                continue;
            }
            // Steps over the zeros and the coefficient after them. Reaching 64 ends the block
            // without a 00h symbol.
            k += (sym >> 4) + 1;
            if (!skip(sym & 15)) return out;
        }
    }
    out.bitsLeft = r.bits.size() - r.pos;
    out.paddingAllOnes = true;
    for (std::size_t i = r.pos; i < r.bits.size(); ++i)
        if (r.bits[i] != 1) out.paddingAllOnes = false;
    out.ok = true;
    return out;
}

// Works in place and leaves values 8 times the usual DCT scale, which is why writeBlock divides by
// 8 * quant. A flat block of 130 gives a DC of 64 * 2 = 128, and with a step of 4 that becomes 128
// / 32 = 4.
void RefFdct(std::int32_t b[64]) {
    refCols(b);
    refRows(b);
}

std::vector<std::uint8_t> ReferenceEncode(const Picture& m, int quality) {
    Enc e;
    for (int i = 0; i < 4; ++i)
        e.luts[i] = lut(spec(i));
    quality = std::clamp(quality, 1, 100);
    // A percentage for the base tables: quality 25 gives 200, 50 gives 100 and 100 gives 0, where
    // the clamp below turns each step into 1.
    const int sc = quality < 50 ? 5000 / quality : 200 - quality * 2;
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 64; ++k) {
            int x = ((t == 0 ? kLum : kChrom)[kZig[k]] * sc + 50) / 100;
            e.quant[t][k] = std::uint8_t(std::clamp(x, 1, 255));
        }
        // The DC step is capped at 4 whatever the quality. At quality 75 the luminance step would
        // be (16 * 50 + 50) / 100 = 8 and becomes 4.
        if (e.quant[t][0] > 4) e.quant[t][0] = 4;
    }
    const base::Rect b = dcjpeg::Bounds(m);
    const bool gray = std::holds_alternative<dcjpeg::Gray>(m);
    const int n = gray ? 1 : 3;
    auto put = [&](std::initializer_list<int> bytes) {
        for (int x : bytes)
            e.out.push_back(std::uint8_t(x));
    };
    // Start of image, then one segment for both quantisation tables: 84h is 132 = 2 + 2 * (1 +
    // 64).
    put({0xff, 0xd8, 0xff, 0xdb, 0x00, 0x84});
    for (int t = 0; t < 2; ++t) {
        e.out.push_back(std::uint8_t(t));
        e.out.insert(e.out.end(), e.quant[t], e.quant[t] + 64);
    }
    const int w = b.Width(), h = b.Height();
    // The frame header puts height before width, high byte first.
    put({0xff, 0xc0, 0, 8 + 3 * n, 8, h >> 8, h & 255, w >> 8, w & 255, n});
    if (gray) {
        put({1, 0x11, 0});
    } else {
        // Luminance is sampled 2×2 and uses table 0; both chroma components are 1×1 and share
        // table 1. This must agree with the four-to-one block order below.
        put({1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1});
    }
    const int nSpecs = gray ? 2 : 4;
    int len = 2;
    // Seventeen bytes are the table's id and its 16 counts. Gray comes to 2 + 29 + 179 = 210 and
    // colour to 418.
    for (int i = 0; i < nSpecs; ++i)
        len += 17 + int(spec(i).value.size());
    put({0xff, 0xc4, len >> 8, len & 255});
    const int ids[4] = {0x00, 0x10, 0x01, 0x11};
    for (int i = 0; i < nSpecs; ++i) {
        e.out.push_back(std::uint8_t(ids[i]));
        for (int c : spec(i).count)
            e.out.push_back(std::uint8_t(c));
        for (int v : spec(i).value)
            e.out.push_back(std::uint8_t(v));
    }
    if (gray) {
        put({0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00});
        std::int32_t prev = 0, blk[64], cb[64], cr[64];
        for (int y = b.Top; y < b.Bottom; y += 8) {
            for (int x = b.Left; x < b.Right; x += 8) {
                convert(m, x, y, blk, cb, cr);
                prev = e.writeBlock(blk, 0, prev);
            }
        }
    } else {
        put({0xff, 0xda, 0x00, 0x0c, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00});
        std::int32_t prevY = 0, prevCb = 0, prevCr = 0;
        std::int32_t yb[64], cb[4][64], cr[4][64], out[64];
        for (int y = b.Top; y < b.Bottom; y += 16) {
            for (int x = b.Left; x < b.Right; x += 16) {
                // The four luminance blocks go left to right, then down, followed by one Cb and
                // one Cr block. Each component keeps its own DC predictor.
                for (int i = 0; i < 4; ++i) {
                    const int xOff = (i & 1) * 8, yOff = (i & 2) * 4;
                    convert(m, x + xOff, y + yOff, yb, cb[i], cr[i]);
                    prevY = e.writeBlock(yb, 0, prevY);
                }
                scale(out, cb);
                prevCb = e.writeBlock(out, 1, prevCb);
                scale(out, cr);
                prevCr = e.writeBlock(out, 1, prevCr);
            }
        }
    }
    // Fills the last byte with ones. With 3 bits pending the total is 10, so one byte goes out and
    // the 2 spare ones are dropped; with none pending nothing is written. It has to come before
    // the end marker, which bypasses the accumulator.
    e.emit(0x7f, 7);
    put({0xff, 0xd9});
    return e.out;
}

}  // namespace reftest
