// The own JPEG writer against libjpeg-turbo's baseline encoder on
// the same pictures at the same quality (4:2:0), and one full-HD frame through
// the band pool against the same bands on one thread.
//
// Pictures are made here from a fixed seed: a 1920×1080 desktop (flat areas,
// text-like strokes, a photo-like smooth and noisy region) and a 256×256 tile
// cut from it. Sizes and PSNR (RGB, against the source, both streams decoded
// by libjpeg-turbo with its accurate IDCT) are measured once per picture.
// The last line is "summary:" with name=value pairs.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dcjpeg/encode.h"
#include "node/screen/jpegparallel.h"
#include "node/screen/wholebands.h"

namespace {

// Builds a synthetic desktop picture and a tile cut from it, times two JPEG encoders on both, and
// times one frame's bands encoded in a pool and in sequence. The pictures are created on first use
// and then shared read-only, so main builds them before any timing starts. The benchmark library
// runs the timed functions, and a custom reporter stores their medians under the registered names.
// Afterwards main looks those names up, encodes each picture once more for size and PSNR, and
// prints the combined figures. A name changed at registration must therefore change in the lookups
// too.
constexpr int kQuality = 60;  // the screen stream's default quality

// Pixels are four bytes each, R, G, B, A, in rows packed without padding. Whoever sets w and h
// must also size rgba to w * h * 4 before drawing.
struct Pic {
    int w = 0, h = 0;
    std::vector<std::uint8_t> rgba;

    // No bounds check: the caller keeps x and y inside the picture. The cast makes the arithmetic
    // size_t rather than int. In a 1920-wide picture, pixel (3, 2) starts at byte (2 * 1920 + 3) *
    // 4 = 15372.
    std::uint8_t* At(int x, int y) { return rgba.data() + (std::size_t(y) * w + x) * 4; }
    // Clamps the colour but not the position. Photo depends on the clamp, because its formulas and
    // noise can leave 0..255.
    void Set(int x, int y, int r, int g, int b) {
        std::uint8_t* p = At(x, y);
        p[0] = std::uint8_t(std::clamp(r, 0, 255));
        p[1] = std::uint8_t(std::clamp(g, 0, 255));
        p[2] = std::uint8_t(std::clamp(b, 0, 255));
        p[3] = 255;
    }
    // The rectangle is half-open, so x1 and y1 are not painted. It is clipped to the picture, and
    // an empty or inverted one paints nothing.
    void Fill(int x0, int y0, int x1, int y1, int r, int g, int b) {
        for (int y = std::max(y0, 0); y < std::min(y1, h); ++y)
            for (int x = std::max(x0, 0); x < std::min(x1, w); ++x)
                Set(x, y, r, g, b);
    }
    // Hands out a pointer into rgba, so the picture must outlive the view and must not be resized
    // meanwhile. The stride is in bytes.
    dcjpeg::RGBA View() const {
        return dcjpeg::RGBA{rgba.data(), std::ptrdiff_t(w) * 4, {0, 0, w, h}};
    }
};

// Text-like strokes: glyph cells of a few vertical, horizontal and diagonal
// strokes with soft (anti-aliased) edges, in lines.
void Text(Pic& p, std::mt19937& rng, int x0, int y0, int x1, int y1, int ink[3], int paper[3]) {
    // Paints the whole box with paper first, which erases whatever was drawn there before.
    p.Fill(x0, y0, x1, y1, paper[0], paper[1], paper[2]);
    // A line is 12 pixels tall on an 18-pixel pitch, and the ly + 14 test keeps it inside the box.
    // For the editor box, 112 to 800, lines start at 118 and the last at 784, whose lowest row is
    // 795.
    for (int ly = y0 + 6; ly + 14 < y1; ly += 18) {
        // Indents the line by 0, 16 or 32 pixels; the random line end below gives a ragged right
        // margin.
        int x = x0 + 8 + int(rng() % 3) * 16;
        const int lineEnd = x1 - 8 - int(rng() % 300);
        int colour[3] = {ink[0], ink[1], ink[2]};
        if (rng() % 4 == 0) colour[0] = 160, colour[1] = 40, colour[2] = 120;  // highlighted
        while (x + 8 < lineEnd) {
            if (rng() % 6 == 0) {  // a space
                x += 8;
                continue;
            }
            // The low six bits each switch on one stroke: two vertical, three horizontal, one
            // diagonal. If all six are zero, the cell stays blank like a space.
            const unsigned shape = rng();
            for (int gy = 0; gy < 12; ++gy) {
                for (int gx = 0; gx < 7; ++gx) {
                    double cover = 0;
                    if ((shape & 1) && gx == 1) cover = 1;
                    if ((shape & 2) && gx == 5) cover = 1;
                    if ((shape & 4) && gy == 2) cover = 1;
                    if ((shape & 8) && gy == 6) cover = 1;
                    if ((shape & 16) && gy == 10) cover = 1;
                    // Integer division makes the diagonal move right one pixel every two rows,
                    // from gx 0 at the top to gx 5 in rows 10 and 11.
                    if ((shape & 32) && std::abs(gx - gy / 2) == 0) cover = 1;
                    // Only the left vertical and the top horizontal stroke get a soft neighbour,
                    // and only where no full stroke already covers the pixel.
                    if (cover == 0 && ((shape & 1) && gx == 2)) cover = 0.35;  // soft edge
                    if (cover == 0 && ((shape & 4) && gy == 3)) cover = 0.3;
                    if (cover == 0) continue;
                    const int px = x + gx, py = ly + gy;
                    if (px >= x1 || py >= y1) continue;
                    // Blends from paper to ink by cover. With paper 252, ink 30 and cover 0.35 the
                    // result is 252 - 77.7, stored as 174.
                    p.Set(px, py, int(paper[0] + (colour[0] - paper[0]) * cover),
                          int(paper[1] + (colour[1] - paper[1]) * cover),
                          int(paper[2] + (colour[2] - paper[2]) * cover));
                }
            }
            x += 8;
        }
    }
}

// Photo-like: smooth colour fields plus sensor-like noise.
void Photo(Pic& p, std::mt19937& rng, int x0, int y0, int x1, int y1) {
    // The noise draws from the same generator as the text, so a change in how many numbers earlier
    // drawing consumes also changes the noise here.
    std::normal_distribution<double> noise(0, 6);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            // u and v run from 0 up to but not including 1 across the region, so the shapes scale
            // with its size.
            const double u = double(x - x0) / (x1 - x0), v = double(y - y0) / (y1 - y0);
            const double sky = 1 - v;
            double r = 90 + 120 * sky * std::sin(3.1 * u + 0.5) + 30 * std::sin(17 * u * v);
            double g = 110 + 80 * std::cos(2.3 * v + u) + 25 * std::sin(9 * u);
            // Blue can overshoot even without noise: at v = 0 and u near 0.94 it reaches about
            // 270, which Set cuts to 255.
            double b = 140 + 90 * sky - 40 * std::sin(5 * u + 3 * v);
            const double dx = u - 0.6, dy = v - 0.55;
            // The radius is 0.2 in u and v, so on the 840 by 750 region the object is an ellipse
            // with half-axes of 168 and 150 pixels.
            if (dx * dx + dy * dy < 0.04) {  // a round object
                r = 200 - 300 * (dx * dx + dy * dy);
                g = 150 + 60 * dx;
                b = 60;
            }
            p.Set(x, y, int(r + noise(rng)), int(g + noise(rng)), int(b + noise(rng)));
        }
    }
}

// Later drawing covers earlier drawing, and all random parts share one generator. Reordering or
// adding a step that draws random numbers changes the picture after it, and with it the sizes and
// PSNR, so results from before and after are not comparable.
Pic MakeDesktop() {
    Pic p;
    p.w = 1920;
    p.h = 1080;
    p.rgba.assign(std::size_t(p.w) * p.h * 4, 255);
    std::mt19937 rng(20240611);
    // Wallpaper: a gentle gradient.
    for (int y = 0; y < p.h; ++y)
        for (int x = 0; x < p.w; ++x)
            p.Set(x, y, 20 + x / 40, 60 + y / 30, 120 + (x + y) / 50);
    // Taskbar with icons.
    p.Fill(0, 1040, 1920, 1080, 40, 42, 48);
    for (int i = 0; i < 12; ++i) {
        const int x = 12 + i * 44;
        p.Fill(x, 1046, x + 28, 1074, int(rng() % 200) + 40, int(rng() % 200) + 40,
               int(rng() % 200) + 40);
    }
    // Editor window: title bar, toolbar buttons, text.
    p.Fill(60, 50, 1000, 80, 225, 225, 230);
    for (int i = 0; i < 6; ++i)
        p.Fill(70 + i * 90, 86, 150 + i * 90, 108, 200, 205, 215);
    int ink[3] = {30, 30, 30}, paper[3] = {252, 252, 250};
    Text(p, rng, 60, 112, 1000, 800, ink, paper);
    // A spreadsheet-like grid under it.
    p.Fill(60, 820, 1000, 1020, 255, 255, 255);
    for (int y = 820; y < 1020; y += 20)
        p.Fill(60, y, 1000, y + 1, 200, 200, 200);
    for (int x = 60; x < 1000; x += 94)
        p.Fill(x, 820, x + 1, 1020, 200, 200, 200);
    int ink2[3] = {20, 40, 120}, paper2[3] = {255, 255, 255};
    // Text repaints its own box, so the grid stays visible mainly to the right of x = 540.
    Text(p, rng, 62, 822, 540, 1018, ink2, paper2);
    // Photo viewer window.
    p.Fill(1040, 120, 1880, 150, 60, 60, 66);
    Photo(p, rng, 1040, 150, 1880, 900);
    // A dark terminal.
    int ink3[3] = {200, 230, 200}, paper3[3] = {16, 18, 20};
    Text(p, rng, 1040, 920, 1880, 1030, ink3, paper3);
    return p;
}

// The rectangle must lie wholly inside src; nothing checks it. Rows are copied one at a time
// because the source stride is src.w * 4 while the copy is packed at w * 4.
Pic Crop(const Pic& src, int x0, int y0, int w, int h) {
    Pic p;
    p.w = w;
    p.h = h;
    p.rgba.resize(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(p.rgba.data() + std::size_t(y) * w * 4,
                    src.rgba.data() + (std::size_t(y0 + y) * src.w + x0) * 4, std::size_t(w) * 4);
    return p;
}

// Built on the first call and kept until the program exits, so the pointers given to the
// registered benchmarks stay valid.
const Pic& Desktop() {
    static const Pic p = MakeDesktop();
    return p;
}

// Text, the gap between the windows and the photo's edge.
const Pic& Tile() {
    // Columns 880 to 1135 take in 120 of the editor, 40 of wallpaper and 96 of the photo. Moving a
    // window in MakeDesktop changes this mix.
    static const Pic p = Crop(Desktop(), 880, 520, 256, 256);
    return p;
}

// Untimed encode for the size and PSNR figures. A failure aborts, so no figure is printed from a
// broken stream.
std::vector<std::uint8_t> EncodeOurs(const Pic& p) {
    std::vector<std::uint8_t> out;
    dcjpeg::VectorSink s(out);
    if (!dcjpeg::Encode(s, p.View(), dcjpeg::Options{kQuality})) std::abort();
    return out;
}

// Starting from a null buffer lets the library allocate the output, which is copied out and
// released with tjFree. The allocation cost does not matter here because this call is not timed.
std::vector<std::uint8_t> EncodeTurbo(const Pic& p) {
    tjhandle h = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    if (tjCompress2(h, p.rgba.data(), p.w, p.w * 4, p.h, TJPF_RGBA, &buf, &size, TJSAMP_420,
                    kQuality, 0) != 0)
        std::abort();
    std::vector<std::uint8_t> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(h);
    return out;
}

// Compares R, G and B only: the source advances four bytes per pixel and the decoded picture
// three. Identical pictures give a squared error of zero and so an infinite result.
double PSNR(const Pic& src, const std::vector<std::uint8_t>& jpg) {
    tjhandle h = tjInitDecompress();
    std::vector<std::uint8_t> rgb(std::size_t(src.w) * src.h * 3);
    if (tjDecompress2(h, jpg.data(), jpg.size(), rgb.data(), src.w, 0, src.h, TJPF_RGB,
                      TJFLAG_ACCURATEDCT) != 0)
        std::abort();
    tjDestroy(h);
    double se = 0;
    for (std::size_t i = 0, n = std::size_t(src.w) * src.h; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(src.rgba[i * 4 + std::size_t(c)]) - rgb[i * 3 + std::size_t(c)];
            se += d * d;
        }
    // The peak energy over all samples divided by the summed error. If each sample were off by 5,
    // this would be 10 * log10(65025 / 25), about 34.15 dB. Starting with 255.0 keeps the product
    // in double, where it cannot overflow an int.
    return 10 * std::log10(255.0 * 255.0 * 3.0 * src.w * src.h / se);
}

// --- timed runs ----------------------------------------------------------------

void Ours(benchmark::State& st, const Pic* p) {
    std::vector<std::uint8_t> out;
    // Reserves one byte per pixel up front, and clear() keeps the capacity, so a stream within
    // that size causes no reallocation of the vector in the timed loop.
    out.reserve(std::size_t(p->w) * p->h);
    for (auto _ : st) {
        out.clear();
        dcjpeg::VectorSink s(out);
        if (!dcjpeg::Encode(s, p->View(), dcjpeg::Options{kQuality}))
            st.SkipWithError("encode failed");
        benchmark::DoNotOptimize(out.data());
    }
    st.counters["bytes"] = double(out.size());
}

void Turbo(benchmark::State& st, const Pic* p) {
    tjhandle h = tjInitCompress();
    // tjBufSize gives the worst-case stream size, which is what makes TJFLAG_NOREALLOC usable
    // below: the one buffer serves all iterations and no allocation of it is timed.
    const unsigned long cap = tjBufSize(p->w, p->h, TJSAMP_420);
    unsigned char* buf = tjAlloc(int(cap));
    unsigned long size = 0;
    for (auto _ : st) {
        // tjCompress2 overwrites size with the stream's length, so the capacity has to be restored
        // before each call.
        size = cap;
        if (tjCompress2(h, p->rgba.data(), p->w, p->w * 4, p->h, TJPF_RGBA, &buf, &size, TJSAMP_420,
                        kQuality, TJFLAG_NOREALLOC) != 0)
            st.SkipWithError(tjGetErrorStr2(h));
        benchmark::DoNotOptimize(buf);
    }
    st.counters["bytes"] = double(size);
    tjFree(buf);
    tjDestroy(h);
}

// A whole full-HD frame cut as the stream loop cuts it.
std::vector<node::Rect> FrameBands() {
    // The size must match the picture from Desktop(), since both frame benchmarks apply these
    // bands to it.
    return node::WholeBands(1920, 1080, false, true, false);
}

void FramePool(benchmark::State& st) {
    const auto bands = FrameBands();
    // Declared outside the loop, so the buffers carry over between iterations.
    std::vector<std::vector<std::uint8_t>> bufs;
    for (auto _ : st) {
        if (!node::EncodeParts(Desktop().View(), bands, kQuality, bufs))
            st.SkipWithError("encode failed");
    }
}

// The baseline for the pool's speedup: the same bands, picture and quality, encoded one after
// another on the calling thread, each into its own buffer.
void FrameOneThread(benchmark::State& st) {
    const auto bands = FrameBands();
    std::vector<std::vector<std::uint8_t>> bufs(bands.size());
    for (auto _ : st) {
        for (std::size_t i = 0; i < bands.size(); ++i) {
            const node::Rect& r = bands[i];
            bufs[i].clear();
            dcjpeg::VectorSink s(bufs[i]);
            if (!node::EncodeJPEG(s, Desktop().View().SubImage({r.Left, r.Top, r.Right, r.Bottom}),
                                  kQuality))
                st.SkipWithError("encode failed");
        }
    }
}

// Keeps the median real time of every benchmark, in milliseconds.
class Collector : public benchmark::ConsoleReporter {
  public:
    // Takes only the median aggregate and skips the others. The key is function_name, the bare
    // registered name, because the full run name also carries suffixes such as the real-time
    // marker.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median") {
                // In the run's time unit; GetTimeUnitMultiplier is units per second.
                const double seconds =
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
                ms[r.run_name.function_name] = seconds * 1e3;
            }
        }
        // The base class still prints the usual console table.
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> ms;
};

}  // namespace

int main(int argc, char** argv) {
    (void)Desktop();
    (void)Tile();
    auto reg = [](benchmark::internal::Benchmark* b) {
        // With seven repetitions the median is the fourth value in order, so a few disturbed runs
        // hardly move it. Wall-clock time is needed for the pool, whose work on other threads the
        // calling thread's CPU time would miss.
        b->Unit(benchmark::kMillisecond)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime();
    };
    reg(benchmark::RegisterBenchmark("ours_1080p", Ours, &Desktop()));
    reg(benchmark::RegisterBenchmark("turbo_1080p", Turbo, &Desktop()));
    reg(benchmark::RegisterBenchmark("ours_tile", Ours, &Tile()));
    reg(benchmark::RegisterBenchmark("turbo_tile", Turbo, &Tile()));
    reg(benchmark::RegisterBenchmark("frame_pool", FramePool));
    reg(benchmark::RegisterBenchmark("frame_one_thread", FrameOneThread));

    // The pool figure depends on idle cores: say how busy the machine was.
    auto loadavg = [] {
        // Reads the first field, the one-minute average; -1 means the file could not be opened or
        // parsed.
        double l = -1;
        if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
            if (std::fscanf(f, "%lf", &l) != 1) l = -1;
            std::fclose(f);
        }
        return l;
    };
    const double loadBefore = loadavg();

    benchmark::Initialize(&argc, argv);
    Collector c;
    benchmark::RunSpecifiedBenchmarks(&c);
    benchmark::Shutdown();

    // A benchmark that left no median, for instance one excluded by a filter flag, yields NAN, and
    // the ratios built on it become NAN too. Checking count first keeps the map's operator[] from
    // inserting a zero.
    auto get = [&](const char* n) { return c.ms.count(n) ? c.ms[n] : NAN; };
    struct Fig {
        double ours, turbo, timeRatio;
        std::size_t sizeOurs, sizeTurbo;
        double sizeRatio, psnrOurs, psnrTurbo;
    };
    auto figures = [&](const char* name, const Pic& p) {
        const auto a = EncodeOurs(p), b = EncodeTurbo(p);
        // The initialisers follow Fig's field order. The 0 holds the place of timeRatio, which is
        // computed from the two times once they are stored.
        Fig f{get((std::string("ours_") + name).c_str()),
              get((std::string("turbo_") + name).c_str()),
              0,
              a.size(),
              b.size(),
              double(a.size()) / double(b.size()),
              PSNR(p, a),
              PSNR(p, b)};
        // Below 1 means the own encoder was faster.
        f.timeRatio = f.ours / f.turbo;
        std::printf(
            "%s %dx%d q%d: time ours %.3f ms, turbo %.3f ms, ours/turbo %.2f; size ours %zu B, "
            "turbo %zu B, "
            "ours/turbo %.3f; PSNR ours %.2f dB, turbo %.2f dB\n",
            name, p.w, p.h, kQuality, f.ours, f.turbo, f.timeRatio, f.sizeOurs, f.sizeTurbo,
            f.sizeRatio, f.psnrOurs, f.psnrTurbo);
        return f;
    };
    const Fig hd = figures("1080p", Desktop());
    const Fig tile = figures("tile", Tile());
    const double pool = get("frame_pool"), one = get("frame_one_thread");
    // Speedup is one thread's time over the pool's, so 40 ms against 10 ms prints 4.00. The second
    // load average is read here, after the benchmarks, and so includes the load they caused.
    std::printf(
        "full-HD frame as %zu bands through EncodeParts: pool %.3f ms, one thread %.3f ms, speedup "
        "%.2f "
        "(%u CPUs, load average %.2f before, %.2f after)\n",
        FrameBands().size(), pool, one, one / pool, std::thread::hardware_concurrency(), loadBefore,
        loadavg());
    std::printf(
        "summary: time_ratio_1080p=%.3f size_ratio_1080p=%.4f psnr_ours_1080p=%.2f "
        "psnr_turbo_1080p=%.2f "
        "pool_speedup=%.2f time_ratio_tile=%.3f size_ratio_tile=%.4f psnr_ours_tile=%.2f "
        "psnr_turbo_tile=%.2f\n",
        hd.timeRatio, hd.sizeRatio, hd.psnrOurs, hd.psnrTurbo, one / pool, tile.timeRatio,
        tile.sizeRatio, tile.psnrOurs, tile.psnrTurbo);
    return 0;
}
