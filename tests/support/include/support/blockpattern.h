// A known screen for tests of what a viewer shows: a grid of bright blocks
// drawn on the host's display, found again in a picture of the viewer's
// window (scaled, and JPEG-coded on the way) and compared block by block.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "support/xclient.h"

namespace testing_support {

// BGRA pixels, rows of stride bytes.
struct Pixels {
    int w = 0, h = 0, stride = 0;
    const std::uint8_t* data = nullptr;
    const std::uint8_t* at(int x, int y) const {
        return data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
    }
};

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

class BlockPattern {
  public:
    static constexpr int kCols = 4, kRows = 3;
    // Every block is bright, so the picture stands out from a viewer's dark
    // background and its edges can be found.
    static constexpr std::uint32_t kColours[kRows][kCols] = {
        {0xd03030, 0x30a040, 0x2040c0, 0xe0e0e0},
        {0xc0c020, 0x20b0b0, 0xb020b0, 0xf08000},
        {0x8080ff, 0x60ff60, 0xff6060, 0xa0a0a0},
    };

    // The pattern over a host screen of w×h.
    BlockPattern(int w, int h) : w_(w), h_(h) {}

    void Draw(grabtest::XClient& x) const {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c)
                x.Fill({c * w_ / kCols, r * h_ / kRows, (c + 1) * w_ / kCols, (r + 1) * h_ / kRows},
                       kColours[r][c]);
    }

    // The bounding box of the bright pixels of p from row top down: where
    // the picture is, when the rest is dark.
    static std::optional<Box> Find(const Pixels& p, int top = 0) {
        int l = p.w, t = p.h, r = -1, b = -1;
        for (int y = top; y < p.h; ++y)
            for (int x = 0; x < p.w; ++x) {
                const std::uint8_t* px = p.at(x, y);
                if (std::max({px[0], px[1], px[2]}) < 90) continue;
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
        if (r < 0) return std::nullopt;
        return Box{l, t, r - l + 1, b - t + 1};
    }

    // Where host point (hx, hy) shows, for the picture at pic.
    std::pair<int, int> ToView(const Box& pic, int hx, int hy) const {
        return {pic.x + hx * pic.w / w_, pic.y + hy * pic.h / h_};
    }

    // Compares the middle of each block of the picture at pic with the
    // colour drawn, within JPEG error; empty when all match, else what
    // differs.
    std::string Compare(const Pixels& p, const Box& pic) const {
        std::string bad;
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kCols; ++c) {
                const auto [vx, vy] =
                    ToView(pic, (2 * c + 1) * w_ / (2 * kCols), (2 * r + 1) * h_ / (2 * kRows));
                int sum[3] = {0, 0, 0}, n = 0;
                for (int dy = -4; dy <= 4; ++dy)
                    for (int dx = -4; dx <= 4; ++dx) {
                        const int x = vx + dx, y = vy + dy;
                        if (x < 0 || y < 0 || x >= p.w || y >= p.h) continue;
                        const std::uint8_t* px = p.at(x, y);
                        for (int k = 0; k < 3; ++k)
                            sum[k] += px[2 - k];  // R, G, B
                        ++n;
                    }
                const std::uint32_t want = kColours[r][c];
                for (int k = 0; k < 3 && n > 0; ++k) {
                    const int w = static_cast<int>((want >> (16 - 8 * k)) & 0xff);
                    const int got = sum[k] / n;
                    if (std::abs(got - w) > 24) {
                        char line[96];
                        std::snprintf(line, sizeof line, "block %d,%d channel %d: %d, drawn %d\n",
                                      c, r, k, got, w);
                        bad += line;
                    }
                }
                if (n == 0) bad += "block outside the picture\n";
            }
        return bad;
    }

    // The picture at pic has the host's proportions, within a pixel or two.
    bool Proportional(const Box& pic) const {
        return std::abs(double(pic.w) / pic.h - double(w_) / h_) < 0.02;
    }

  private:
    int w_, h_;
};

}  // namespace testing_support
