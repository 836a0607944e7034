/*
 * Blends a premultiplied pointer picture into a frame in place, visiting only the pixels where the
 * two overlap.
 */
#include "grab/cursor.h"

#include <algorithm>
#include <cstddef>

namespace grab {

void DrawCursor(std::uint8_t* pixels, int stride, int w, int h, const CursorPicture& c) {
    // A picture with fewer words than its size claims is not drawn, which keeps the row reads
    // below inside argb.
    if (c.w <= 0 || c.h <= 0 ||
        c.argb.size() < static_cast<std::size_t>(c.w) * static_cast<std::size_t>(c.h)) {
        return;
    }
    const int x0 = std::max(c.x, 0);
    const int y0 = std::max(c.y, 0);
    // Added in 64 bits so that a far-off position cannot overflow. A pointer wholly outside leaves
    // an empty range.
    const int x1 = std::min<long long>(static_cast<long long>(c.x) + c.w, w);
    const int y1 = std::min<long long>(static_cast<long long>(c.y) + c.h, h);
    for (int y = y0; y < y1; ++y) {
        const std::uint32_t* row = c.argb.data() + static_cast<std::size_t>(y - c.y) * c.w;
        std::uint8_t* out = pixels + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t s = row[x - c.x];
            const std::uint32_t a = s >> 24;
            // Zero alpha with a colour still adds light, so only all-zero words are skipped.
            if (a == 0 && (s & 0xffffff) == 0) continue;
            std::uint8_t* p = out + 4 * x;
            const std::uint32_t keep = 255 - a;
            // Premultiplied "over": source plus what shows through.
            const std::uint32_t sb = s & 0xff;
            const std::uint32_t sg = (s >> 8) & 0xff;
            const std::uint32_t sr = (s >> 16) & 0xff;
            // Adding 127 rounds to nearest: source 50 with alpha 128 over 200 gives 50 +
            // (200*127+127)/255 = 150. The cap catches colours brighter than their alpha allows.
            p[0] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, sb + (p[0] * keep + 127) / 255));
            p[1] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, sg + (p[1] * keep + 127) / 255));
            p[2] = static_cast<std::uint8_t>(
                std::min<std::uint32_t>(255, sr + (p[2] * keep + 127) / 255));
        }
    }
}

}  // namespace grab
