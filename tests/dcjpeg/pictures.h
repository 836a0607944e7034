// Pictures for the JPEG tests: owned pixel buffers with views of the writer's
// picture kinds.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "dcjpeg/image.h"

namespace jpegtest {

struct OwnedRGBA {
    std::vector<std::uint8_t> pix;
    int w = 0, h = 0;

    OwnedRGBA(int w_, int h_) : pix(std::size_t(w_) * h_ * 4, 255), w(w_), h(h_) {}
    std::uint8_t* At(int x, int y) { return pix.data() + (std::size_t(y) * w + x) * 4; }
    void Set(int x, int y, int r, int g, int b) {
        std::uint8_t* p = At(x, y);
        p[0] = std::uint8_t(r);
        p[1] = std::uint8_t(g);
        p[2] = std::uint8_t(b);
        p[3] = 255;
    }
    dcjpeg::RGBA View() const {
        return dcjpeg::RGBA{pix.data(), std::ptrdiff_t(w) * 4, {0, 0, w, h}};
    }
};

struct OwnedGray {
    std::vector<std::uint8_t> pix;
    int w = 0, h = 0;

    OwnedGray(int w_, int h_) : pix(std::size_t(w_) * h_, 0), w(w_), h(h_) {}
    dcjpeg::Gray View() const { return dcjpeg::Gray{pix.data(), w, {0, 0, w, h}}; }
};

// Noise, flat areas, strokes and gradients mixed, from a fixed seed.
inline OwnedRGBA MixedRGBA(int w, int h, unsigned seed) {
    OwnedRGBA m(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            switch (((x / 11) + (y / 7) * 3) % 4) {
                case 0:  // noise
                    r = int(rng() & 255), g = int(rng() & 255), b = int(rng() & 255);
                    break;
                case 1:  // flat
                    r = 40, g = 90, b = 200;
                    break;
                case 2:  // strokes
                    r = g = b = ((x + y) % 5 == 0) ? 10 : 245;
                    break;
                default:  // gradient
                    r = (x * 3) & 255, g = (y * 5) & 255, b = ((x + y) * 2) & 255;
                    break;
            }
            m.Set(x, y, r, g, b);
        }
    }
    return m;
}

inline OwnedGray MixedGray(int w, int h, unsigned seed) {
    OwnedGray m(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.pix[std::size_t(y) * w + x] =
                std::uint8_t(((x / 5 + y / 3) % 3 == 0) ? int(rng() & 255) : (x * 7 + y * 3) & 255);
    return m;
}

// A smooth colour picture (gentle ramps, no edges), on which a lossy round
// trip stays close.
inline OwnedRGBA SmoothRGBA(int w, int h) {
    OwnedRGBA m(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            m.Set(x, y, 40 + (x * 160) / (w + 64), 200 - (y * 150) / (h + 64),
                  60 + ((x + y) * 100) / (w + h + 64));
    return m;
}

}  // namespace jpegtest
