/*
 * Decides from the first chunks of a byte buffer whether it can pass as a PNG. PngHeaderOK checks
 * the signature, then steps one position through the buffer with nextChunk, which moves it only
 * past a chunk that fits and whose checksum matches. Most colour types are settled by the first
 * chunk; colour type 3 makes the walk go on to the palette.
 */
#include "clip/png.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "base/bigendian.h"

namespace clip {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// Chunk lengths are at most 2^31 - 1.
constexpr std::uint32_t kMaxChunk = 0x7FFFFFFF;

// The table is built on the first call, which C++ makes thread-safe for a local static; later
// calls only read it.
std::uint32_t crc32(std::span<const std::uint8_t> data) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : data)
        c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

struct Chunk {
    std::string_view type;
    std::span<const std::uint8_t> data;
};

// Reads the chunk at pos (length, type, data, checksum), checking its
// checksum; false when it is cut short or damaged.
bool nextChunk(std::span<const std::uint8_t> png, std::size_t& pos, Chunk& out) {
    // Length, type and checksum take 12 bytes even when there is no data. pos must not be past the
    // end, or the unsigned subtraction would wrap.
    if (png.size() - pos < 12) return false;
    const std::uint32_t len = base::GetBE32(&png[pos]);
    // Subtracting instead of adding keeps a huge len from overflowing: with 20 bytes left, 8
    // remain for data, so a len of 9 is refused.
    if (len > kMaxChunk || png.size() - pos - 12 < len) return false;
    const auto typeAndData = png.subspan(pos + 4, 4 + std::size_t{len});
    // The checksum covers type and data but not the length field, and sits right after the data.
    if (crc32(typeAndData) != base::GetBE32(&png[pos + 8 + len])) return false;
    // type and data are views into png, valid only while its buffer lives.
    out.type = {reinterpret_cast<const char*>(typeAndData.data()), 4};
    out.data = typeAndData.subspan(4);
    pos += 12 + std::size_t{len};
    return true;
}

bool depthAllowed(std::uint8_t colour, std::uint8_t depth) {
    switch (colour) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        case 2:
        case 4:
        case 6:
            return depth == 8 || depth == 16;
        default:
            return false;
    }
}

}  // namespace

bool HasPngSignature(std::span<const std::uint8_t> data) {
    return data.size() >= kSignature.size() &&
           std::equal(kSignature.begin(), kSignature.end(), data.begin());
}

bool PngHeaderOK(std::span<const std::uint8_t> png) {
    if (!HasPngSignature(png)) return false;
    std::size_t pos = kSignature.size();
    Chunk c;
    // The exact size of 13 keeps the fixed offsets below, up to 12, in range.
    if (!nextChunk(png, pos, c) || c.type != "IHDR" || c.data.size() != 13) return false;
    const std::uint32_t width = base::GetBE32(&c.data[0]);
    const std::uint32_t height = base::GetBE32(&c.data[4]);
    const std::uint8_t depth = c.data[8], colour = c.data[9];
    if (width == 0 || height == 0 || width > kMaxChunk || height > kMaxChunk) return false;
    if (!depthAllowed(colour, depth)) return false;
    // Compression, filter and interlace methods the standard defines.
    if (c.data[10] != 0 || c.data[11] != 0 || c.data[12] > 1) return false;
    if (colour != 3) return true;
    // A palette image's colours are known only with its palette, which comes
    // before the first image data.
    while (nextChunk(png, pos, c)) {
        // Three bytes make an entry, and 256 entries give the limit of 768.
        if (c.type == "PLTE")
            return !c.data.empty() && c.data.size() % 3 == 0 && c.data.size() <= 768;
        if (c.type == "IDAT" || c.type == "IEND") return false;
    }
    return false;
}

}  // namespace clip
