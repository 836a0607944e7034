// The screen stream end to end on one machine: the screen service on a
// private 1920x1080 Xvfb (real capture, real display back-end, secure
// handshake) and a test viewer on loopback that decodes every picture. A test
// X client changes the screen:
//   stream/region  a 300x200 region redrawn with a new colour 60 times a second
//   stream/noise   the whole screen redrawn with a new noisy gradient 30 times
//                  a second
// The viewer asks as the system's own viewer does (60 fps, JPEG, quality 60,
// acknowledgements and parts). Every change carries a colour tag the viewer
// reads back from its decoded picture, so it knows which change it holds and
// since when: updates per second, bytes per update and the latency from the
// change being drawn (the X server has it) to the viewer holding it.
// The last line is "summary:" with name=value pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "base/log.h"
#include "grab/capturer.h"
#include "host/x11display.h"
#include "node/hostenv.h"
#include "node/screen/server.h"
#include "proto/handshake.h"
#include "proto/identity.h"
#include "proto/listen.h"
#include "support/screenviewer.h"
#include "support/xclient.h"
#include "support/xvfb.h"
// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr int kW = 1920, kH = 1080;
constexpr auto kWarmUp = 2s;
constexpr auto kRun = 10s;

// A tag is a colour with four levels per channel: 64 values.
constexpr int kLevels[4] = {0, 85, 170, 255};
std::uint32_t TagColour(int i) {
    const int t = i % 64;
    return static_cast<std::uint32_t>(kLevels[t >> 4] << 16 | kLevels[(t >> 2) & 3] << 8 |
                                      kLevels[t & 3]);
}
int Level(double v) {
    int best = 0;
    for (int k = 1; k < 4; ++k) {
        if (std::abs(v - kLevels[k]) < std::abs(v - kLevels[best])) best = k;
    }
    return best;
}
// The tag in the middle 16x16 of a flat block at (x, y) of an RGBA picture.
int ReadTag(const std::vector<std::uint8_t>& rgba, int x, int y) {
    double sum[3] = {0, 0, 0};
    for (int dy = 0; dy < 16; ++dy) {
        for (int dx = 0; dx < 16; ++dx) {
            const std::size_t i = (static_cast<std::size_t>(y + dy) * kW + x + dx) * 4;
            for (int c = 0; c < 3; ++c)
                sum[c] += rgba[i + c];
        }
    }
    return Level(sum[0] / 256) << 4 | Level(sum[1] / 256) << 2 | Level(sum[2] / 256);
}

struct Figures {
    double fps = 0, latencyMs = 0, p90Ms = 0, kbPerUpdate = 0;
};
Figures gRegion, gNoise;

testing_support::Xvfb* gXvfb = nullptr;
std::string gAddr;

// The draw times of the changes, by index.
class Draws {
  public:
    void Add(Steady::time_point t) {
        std::lock_guard lock(mu_);
        at_.push_back(t);
    }
    // The newest change with this tag, and when it was drawn.
    std::optional<std::pair<int, Steady::time_point>> Find(int tag) {
        std::lock_guard lock(mu_);
        for (int i = static_cast<int>(at_.size()) - 1;
             i >= 0 && i >= static_cast<int>(at_.size()) - 64; --i) {
            if (i % 64 == tag) return std::make_pair(i, at_[static_cast<std::size_t>(i)]);
        }
        return std::nullopt;
    }

  private:
    std::mutex mu_;
    std::vector<Steady::time_point> at_;
};

// One scenario: draw at period with draw(i) while a viewer watches and reads
// tags with tag(canvas).
void Scenario(benchmark::State& state, std::chrono::nanoseconds period,
              const std::function<void(grabtest::XClient&, int)>& draw,
              const std::function<int(const std::vector<std::uint8_t>&)>& tag, Figures& out) {
    grabtest::XClient x(gXvfb->name());
    auto c = base::Dial("tcp4", gAddr, 5s);
    if (!c) return state.SkipWithError("dial");
    // As every viewer does: acknowledgements are tiny writes that must not
    // wait for Nagle.
    proto::TuneTCP(**c);
    auto sc = proto::ClientHandshakeVia(**c, "", "", false);
    if (!sc) return state.SkipWithError("handshake");
    screentest::ScreenViewer v(**sc);
    if (!v.Request({.W = 1920,
                    .Q = 60,
                    .FPS = 60,
                    .CPU = 40,
                    .Codec = "jpeg",
                    .Ack = true,
                    .Parts = true})) {
        return state.SkipWithError("request");
    }
    if (!v.Header()) return state.SkipWithError("header");

    Draws draws;
    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        auto next = Steady::now();
        for (int i = 0; !stop; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            draw(x, i);  // returns once the server has drawn it
            draws.Add(Steady::now());
        }
    });

    std::vector<double> latencies;
    std::int64_t bytes = 0;
    int updates = 0, last = -1;
    const auto warm = Steady::now() + kWarmUp;
    std::optional<Steady::time_point> start;
    for (auto _ : state) {
        while (Steady::now() < warm + kRun) {
            auto p = v.Next(5s);
            if (!p) {
                state.SkipWithError(p.error().Message().c_str());
                break;
            }
            if (p->len == 0 || (p->type != node::kPacketWhole && p->type != node::kPacketPart)) {
                continue;
            }
            const auto now = Steady::now();
            if (now < warm) continue;
            if (!start) start = now;
            bytes += static_cast<std::int64_t>(p->dataLen);
            const int t = tag(v.Canvas());
            if (t < 0 || t == last) continue;
            last = t;
            auto d = draws.Find(t);
            if (!d) continue;
            ++updates;
            latencies.push_back(std::chrono::duration<double, std::milli>(now - d->second).count());
        }
    }
    stop = true;
    drawer.join();
    (*c)->Close();

    const double secs = start ? std::chrono::duration<double>(Steady::now() - *start).count() : 1;
    std::sort(latencies.begin(), latencies.end());
    out.fps = updates / secs;
    if (!latencies.empty()) {
        out.latencyMs = latencies[latencies.size() / 2];
        out.p90Ms = latencies[latencies.size() * 9 / 10];
    }
    out.kbPerUpdate = updates > 0 ? static_cast<double>(bytes) / updates / 1024 : 0;
    state.counters["updates_per_s"] = out.fps;
    state.counters["median_ms"] = out.latencyMs;
    state.counters["p90_ms"] = out.p90Ms;
    state.counters["KB_per_update"] = out.kbPerUpdate;
}

// (a): the region's colour is its tag.
constexpr node::Rect kRegion{400, 300, 700, 500};

void BM_Region(benchmark::State& state) {
    Scenario(
        state, std::chrono::nanoseconds(1'000'000'000 / 60),
        [](grabtest::XClient& x, int i) { x.Fill(kRegion, TagColour(i)); },
        [](const std::vector<std::uint8_t>& rgba) { return ReadTag(rgba, 542, 392); }, gRegion);
}

// (b): a gradient that moves, with noise, and the tag in two corners (the
// first and the last band of the picture).
class NoiseFrames {
  public:
    explicit NoiseFrames(Display* dpy)
        : dpy_(dpy),
          pixmap_(XCreatePixmap(dpy, DefaultRootWindow(dpy), kW, kH,
                                static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy))))) {
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> noise(-24, 24);
        for (auto& f : frames_) {
            f.resize(static_cast<std::size_t>(kW) * kH * 4);
            for (int y = 0; y < kH; ++y) {
                for (int x = 0; x < kW; ++x) {
                    std::uint8_t* p = &f[(static_cast<std::size_t>(y) * kW + x) * 4];
                    p[0] = static_cast<std::uint8_t>(std::clamp(x * 255 / kW + noise(rng), 0, 255));
                    p[1] = static_cast<std::uint8_t>(std::clamp(y * 255 / kH + noise(rng), 0, 255));
                    p[2] = static_cast<std::uint8_t>(std::clamp(128 + noise(rng), 0, 255));
                    p[3] = 0;
                }
            }
        }
    }
    // Draws frame i with its tag at the given corners, in one request, so
    // that the server changes the screen once per frame.
    void Put(int i, std::initializer_list<std::pair<int, int>> tags) {
        const std::vector<std::uint8_t>& f = frames_[static_cast<std::size_t>(i) % frames_.size()];
        // Shift the gradient so that every frame differs from the last.
        img_ = f;
        const auto shift = static_cast<std::uint8_t>(i * 3);
        for (std::size_t k = 2; k < img_.size(); k += 4)
            img_[k] = static_cast<std::uint8_t>(img_[k] + shift);
        const std::uint32_t c = TagColour(i);
        for (const auto& [tx, ty] : tags) {
            for (int y = ty; y < ty + 32; ++y) {
                for (int x = tx; x < tx + 32; ++x) {
                    std::uint8_t* p = &img_[(static_cast<std::size_t>(y) * kW + x) * 4];
                    p[0] = static_cast<std::uint8_t>(c);
                    p[1] = static_cast<std::uint8_t>(c >> 8);
                    p[2] = static_cast<std::uint8_t>(c >> 16);
                }
            }
        }
        std::vector<std::uint8_t>& img = img_;
        XImage* im = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0,
                                  reinterpret_cast<char*>(img.data()), kW, kH, 32, kW * 4);
        // Xlib cuts a large image into several requests; drawn straight onto
        // the screen, a capture could catch it half done. Off screen first,
        // then one copy.
        GC gc = DefaultGC(dpy_, DefaultScreen(dpy_));
        XPutImage(dpy_, pixmap_, gc, im, 0, 0, 0, 0, kW, kH);
        im->data = nullptr;  // ours, not Xlib's
        XDestroyImage(im);
        XCopyArea(dpy_, pixmap_, DefaultRootWindow(dpy_), gc, 0, 0, kW, kH, 0, 0);
        XSync(dpy_, False);
    }
    ~NoiseFrames() { XFreePixmap(dpy_, pixmap_); }
    NoiseFrames(const NoiseFrames&) = delete;
    NoiseFrames& operator=(const NoiseFrames&) = delete;

  private:
    Display* dpy_;
    Pixmap pixmap_;
    std::vector<std::uint8_t> img_;
    std::array<std::vector<std::uint8_t>, 4> frames_;
};

constexpr int kTagX1 = 32, kTagY1 = 32, kTagX2 = 1856, kTagY2 = 1008;

void BM_Noise(benchmark::State& state) {
    std::unique_ptr<NoiseFrames> frames;
    Scenario(
        state, std::chrono::nanoseconds(1'000'000'000 / 30),
        [&frames](grabtest::XClient& x, int i) {
            if (!frames) frames = std::make_unique<NoiseFrames>(x.dpy());
            frames->Put(i, {{kTagX1, kTagY1}, {kTagX2, kTagY2}});
        },
        [](const std::vector<std::uint8_t>& rgba) {
            const int a = ReadTag(rgba, kTagX1 + 8, kTagY1 + 8);
            const int b = ReadTag(rgba, kTagX2 + 8, kTagY2 + 8);
            return a == b ? a : -1;  // the whole picture has arrived
        },
        gNoise);
}

BENCHMARK(BM_Region)->Name("stream/region")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Noise)->Name("stream/noise")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    testing_support::Xvfb xvfb({}, "1920x1080x24");
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    gXvfb = &xvfb;
    // The service's log lines go nowhere; the statistics would interleave
    // with the report.
    base::SetLogSink([](std::string_view) {});

    // No settings file: an identity of this run only.
    node::HostEnv env;
    if (!env.EnsureIdentity()) return 1;
    host::X11Display::Options o;
    o.DisplayName = xvfb.name();
    auto display = host::X11Display::Open(o);
    if (!display) {
        std::fprintf(stderr, "display: %s\n", display.error().Message().c_str());
        return 1;
    }
    node::Screen screen(env);
    screen.Display = std::move(*display);
    screen.Open = grab::Open;
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return 1;
    gAddr = (*ln)->Addr();
    std::thread serving(
        [&screen, l = std::move(*ln)]() mutable { (void)screen.Serve(std::move(l)); });

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    screen.Stop();
    serving.join();

    std::printf(
        "summary: region_fps=%.1f region_latency_ms=%.1f region_p90_ms=%.1f "
        "region_kb_per_update=%.1f noise_fps=%.1f noise_latency_ms=%.1f noise_p90_ms=%.1f "
        "noise_kb_per_update=%.0f\n",
        gRegion.fps, gRegion.latencyMs, gRegion.p90Ms, gRegion.kbPerUpdate, gNoise.fps,
        gNoise.latencyMs, gNoise.p90Ms, gNoise.kbPerUpdate);
    return 0;
}
