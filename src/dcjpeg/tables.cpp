/*
 * Derives two quantization tables for a given quality by scaling fixed base tables.
 */
#include "dcjpeg/tables.h"

namespace dcjpeg {

std::array<QuantTable, 2> scaledQuant(int quality) {
    if (quality < 1) quality = 1;
    if (quality > 100) quality = 100;
    // Quality 50 gives 100 percent, 25 gives 200, and 100 gives 0, where the clamp makes every
    // entry 1.
    int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::array<QuantTable, 2> q{};
    for (int t = 0; t < 2; ++t) {
        for (int k = 0; k < 64; ++k) {
            int x = (int(unscaledQuant[t][k]) * scale + 50) / 100;
            if (x < 1) x = 1;
            if (x > 255) x = 255;
            q[t][k] = std::uint8_t(x);
        }
        if (q[t][0] > 4) q[t][0] = 4;
    }
    return q;
}

}  // namespace dcjpeg
