// Test helpers for JPEG streams: decoding with libjpeg-turbo, reading the
// quantised coefficients back, splitting a stream into its segments, and
// comparing pictures. Header-only so that tests in other folders can use it
// (they link libturbojpeg).
#pragma once

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace jpegtest {

struct Decoded {
    int w = 0, h = 0;
    int subsamp = -1;               // TJSAMP_*
    int channels = 0;               // 3 for RGB, 1 for gray
    std::vector<std::uint8_t> pix;  // row-major, tightly packed

    const std::uint8_t* At(int x, int y) const {
        return pix.data() + (std::size_t(y) * w + x) * channels;
    }
};

// Decodes to RGB (or to gray when gray is set) with the accurate DCT.
inline std::optional<Decoded> Decode(const std::vector<std::uint8_t>& jpg, bool gray = false) {
    tjhandle h = tjInitDecompress();
    if (!h) return std::nullopt;
    Decoded d;
    int cs = 0;
    if (tjDecompressHeader3(h, jpg.data(), (unsigned long)jpg.size(), &d.w, &d.h, &d.subsamp,
                            &cs) != 0) {
        tjDestroy(h);
        return std::nullopt;
    }
    d.channels = gray ? 1 : 3;
    d.pix.resize(std::size_t(d.w) * d.h * d.channels);
    int rc = tjDecompress2(h, jpg.data(), (unsigned long)jpg.size(), d.pix.data(), d.w, 0, d.h,
                           gray ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT);
    // Warnings (rc -1 with TJERR_WARNING) count as failures too: our streams
    // must be clean.
    tjDestroy(h);
    if (rc != 0) return std::nullopt;
    return d;
}

// The quantised coefficients of each component, block by block in raster
// order, each block in natural order, as libjpeg-turbo reads them.
struct Coefficients {
    // component → block row → blocks (64 each)
    std::map<int, std::map<int, std::vector<short>>> rows;

    std::vector<short> Block(int comp, int bx, int by) const {
        const auto& r = rows.at(comp).at(by);
        return std::vector<short>(r.begin() + bx * 64, r.begin() + bx * 64 + 64);
    }
};

inline std::optional<Coefficients> ReadCoefficients(const std::vector<std::uint8_t>& jpg) {
    tjhandle h = tjInitTransform();
    if (!h) return std::nullopt;
    Coefficients c;
    tjtransform t{};
    t.op = TJXOP_NONE;
    t.options = TJXOPT_NOOUTPUT;
    t.data = &c;
    t.customFilter = [](short* coeffs, tjregion arrayRegion, tjregion, int comp, int,
                        tjtransform* tr) -> int {
        auto* out = static_cast<Coefficients*>(tr->data);
        const int blocksWide = arrayRegion.w / 8;
        for (int row = 0; row < arrayRegion.h / 8; ++row) {
            auto& v = out->rows[comp][arrayRegion.y / 8 + row];
            v.assign(coeffs + row * blocksWide * 64, coeffs + (row + 1) * blocksWide * 64);
        }
        return 0;
    };
    unsigned char* dst = nullptr;
    unsigned long dstSize = 0;
    int rc = tjTransform(h, jpg.data(), (unsigned long)jpg.size(), 1, &dst, &dstSize, &t, 0);
    if (dst) tjFree(dst);
    tjDestroy(h);
    if (rc != 0) return std::nullopt;
    return c;
}

struct Segment {
    std::uint8_t marker = 0;
    std::size_t offset = 0;          // of the FF byte
    std::vector<std::uint8_t> body;  // after the length field (for markers with one)
};

// The marker segments of a stream up to and including SOS, then the
// entropy-coded data up to EOI. ok is false on anything malformed.
struct Parsed {
    bool ok = false;
    std::vector<Segment> segments;
    std::vector<std::uint8_t> entropy;
    bool endsWithEOI = false;

    const Segment* Find(std::uint8_t marker) const {
        for (const auto& s : segments)
            if (s.marker == marker) return &s;
        return nullptr;
    }
};

inline Parsed Parse(const std::vector<std::uint8_t>& jpg) {
    Parsed p;
    if (jpg.size() < 4 || jpg[0] != 0xff || jpg[1] != 0xd8) return p;
    p.segments.push_back({0xd8, 0, {}});
    std::size_t i = 2;
    for (;;) {
        if (i + 4 > jpg.size() || jpg[i] != 0xff) return p;
        Segment s;
        s.marker = jpg[i + 1];
        s.offset = i;
        const std::size_t len = std::size_t(jpg[i + 2]) << 8 | jpg[i + 3];
        if (len < 2 || i + 2 + len > jpg.size()) return p;
        s.body.assign(jpg.begin() + std::ptrdiff_t(i + 4),
                      jpg.begin() + std::ptrdiff_t(i + 2 + len));
        i += 2 + len;
        p.segments.push_back(s);
        if (s.marker == 0xda) break;
    }
    if (jpg.size() < i + 2) return p;
    p.entropy.assign(jpg.begin() + std::ptrdiff_t(i), jpg.end() - 2);
    p.endsWithEOI = jpg[jpg.size() - 2] == 0xff && jpg[jpg.size() - 1] == 0xd9;
    p.ok = true;
    return p;
}

// Peak signal-to-noise ratio of two equally sized 8-bit buffers.
inline double PSNR(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
    double se = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = double(a[i]) - double(b[i]);
        se += d * d;
    }
    if (se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * double(n) / se);
}

}  // namespace jpegtest
