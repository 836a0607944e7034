// The viewer's whole path on one machine: the screen service on a private
// 1920x1080 Xvfb, and the viewer's own stream client (Conn::Stream) drawing
// into a picture buffer whose canvas notes the time of every Present. The two
// scenes of the stream benchmark change the screen:
//   viewer/region  a 300x200 region redrawn with a new colour 60 times a second
//   viewer/noise   the whole screen redrawn with a new noisy gradient 30 times
//                  a second
// Every change carries a colour tag that the canvas reads back at Present, so
// it knows which change the picture holds and since when it was drawn (after
// XSync): latency (median, p90), updates per second, and the stream thread's
// CPU time per update. In the same run the JPEGs of each scene, as a viewer
// receives them, are decoded through the viewer's decode and blit and through
// bare tjDecompress2 to BGRX; the median ratio of the two times is reported.
// The last line is "summary:" with name=value pairs.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "app/conn.h"
#include "app/jpegdecode.h"
#include "app/picture.h"
#include "app/streamclient.h"
#include "base/log.h"
#include "grab/capturer.h"
#include "host/x11display.h"
#include "node/hostenv.h"
#include "node/screen/server.h"
#include "proto/handshake.h"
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
// The tag in the 16x16 at (x, y) of BGRA pixels.
int ReadTag(const std::uint8_t* px, int stride, int x, int y) {
    double sum[3] = {0, 0, 0};
    for (int dy = 0; dy < 16; ++dy) {
        for (int dx = 0; dx < 16; ++dx) {
            const std::uint8_t* p = px + static_cast<std::size_t>(y + dy) * stride + 4 * (x + dx);
            sum[0] += p[2];
            sum[1] += p[1];
            sum[2] += p[0];
        }
    }
    return Level(sum[0] / 256) << 4 | Level(sum[1] / 256) << 2 | Level(sum[2] / 256);
}

struct Figures {
    double fps = 0, latencyMs = 0, p90Ms = 0, cpuUs = 0, decodeRatio = 0;
};
Figures gRegion, gNoise;

testing_support::Xvfb* gXvfb = nullptr;
int gPort = 0;

class Draws {
  public:
    void Add(Steady::time_point t) {
        std::lock_guard lock(mu_);
        at_.push_back(t);
    }
    std::optional<Steady::time_point> Find(int tag) {
        std::lock_guard lock(mu_);
        for (int i = static_cast<int>(at_.size()) - 1;
             i >= 0 && i >= static_cast<int>(at_.size()) - 64; --i) {
            if (i % 64 == tag) return at_[static_cast<std::size_t>(i)];
        }
        return std::nullopt;
    }

  private:
    std::mutex mu_;
    std::vector<Steady::time_point> at_;
};

// A canvas with memory of its own; at each Present it reads the tag and, for
// a new one, notes the latency from its drawing.
class TimingCanvas final : public app::Canvas {
  public:
    TimingCanvas(Draws& draws, std::function<int(const std::uint8_t*, int)> tag)
        : draws_(draws), tag_(std::move(tag)) {}
    bool Begin(std::uint64_t gen) override { return gen == gen_; }
    Buffer Make(int w, int h) override {
        ++gen_;
        stride_ = 4 * w;
        pix_ = app::newPixels(static_cast<std::size_t>(stride_) * h);
        w_ = w;
        return {pix_, stride_, gen_};
    }
    void End() override {}
    void Present() override {
        const auto now = Steady::now();
        if (w_ != kW || now < warm || now >= warm + kRun) return;
        const int t = tag_(pix_.data.get(), stride_);
        if (t < 0 || t == last_) return;
        last_ = t;
        auto d = draws_.Find(t);
        if (!d) return;
        if (!start) start = now;
        latencies.push_back(std::chrono::duration<double, std::milli>(now - *d).count());
    }

    Steady::time_point warm;
    std::optional<Steady::time_point> start;
    std::vector<double> latencies;

  private:
    Draws& draws_;
    std::function<int(const std::uint8_t*, int)> tag_;
    app::Pixels pix_;
    int stride_ = 0, w_ = 0, last_ = -1;
    std::uint64_t gen_ = 0;
};

double ThreadCPUSeconds(pthread_t t) {
    clockid_t id;
    if (pthread_getcpuclockid(t, &id) != 0) return 0;
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

// Collects the JPEGs a viewer receives for a second, and times them through
// the viewer's decode and blit and through bare libjpeg-turbo.
double DecodeRatio() {
    auto c = base::Dial("tcp4", "127.0.0.1:" + std::to_string(gPort), 5s);
    if (!c) return 0;
    proto::TuneTCP(**c);
    auto sc = proto::ClientHandshakeVia(**c, "", "", false);
    if (!sc) return 0;
    screentest::ScreenViewer v(**sc);
    if (!v.Request({.W = kW,
                    .Q = 60,
                    .FPS = 60,
                    .CPU = 40,
                    .Codec = "jpeg",
                    .Ack = true,
                    .Parts = true}) ||
        !v.Header()) {
        return 0;
    }
    std::vector<base::Bytes> jpegs;
    const auto until = Steady::now() + 1500ms;
    while (Steady::now() < until && jpegs.size() < 200) {
        auto p = v.Next(5s);
        if (!p) break;
        if (p->len == 0 || (p->type != node::kPacketWhole && p->type != node::kPacketPart))
            continue;
        const std::size_t head = p->type == node::kPacketWhole ? 1 : 5;
        jpegs.emplace_back(p->body.begin() + static_cast<std::ptrdiff_t>(head), p->body.end());
    }
    (*c)->Close();
    std::vector<double> ratios;
    app::JpegDecoder ours;
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(kW) * kH * 4);
    std::vector<std::uint8_t> bare(static_cast<std::size_t>(kW) * kH * 4);
    for (const auto& j : jpegs) {
        int w = 0, h = 0, samp = 0, space = 0;
        if (tjDecompressHeader3(tj, j.data(), j.size(), &w, &h, &samp, &space) != 0) continue;
        auto t0 = Steady::now();
        for (int k = 0; k < 5; ++k) {
            auto pic = ours.Decode(j);
            if (pic) app::blitBGRA(canvas, 4 * kW, 0, 0, *pic);
        }
        auto t1 = Steady::now();
        for (int k = 0; k < 5; ++k)
            tjDecompress2(tj, j.data(), j.size(), bare.data(), w, 4 * w, h, TJPF_BGRX, 0);
        auto t2 = Steady::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        const double b = std::chrono::duration<double>(t2 - t1).count();
        if (b > 0) ratios.push_back(a / b);
    }
    tjDestroy(tj);
    if (ratios.empty()) return 0;
    std::sort(ratios.begin(), ratios.end());
    return ratios[ratios.size() / 2];
}

// A drawer is made on the drawing thread and dropped there, before the X
// connection it draws on closes.
using MakeDraw = std::function<std::function<void(int)>(grabtest::XClient&)>;

void Scenario(benchmark::State& state, std::chrono::nanoseconds period, const MakeDraw& makeDraw,
              const std::function<int(const std::uint8_t*, int)>& tag, Figures& out) {
    grabtest::XClient x(gXvfb->name());
    app::OpenOptions open;
    open.Ports[8890] = gPort;
    auto conn = app::Conn::make("127.0.0.1:8889", "127.0.0.1", "", 0, "", "", nullptr, open);
    Draws draws;
    auto canvas = std::make_shared<TimingCanvas>(draws, tag);
    app::Screen screen;
    screen.Attach(canvas, nullptr);

    std::atomic<bool> stop{false};
    std::thread drawer([&] {
        auto draw = makeDraw(x);
        auto next = Steady::now();
        for (int i = 0; !stop; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            draw(i);  // returns once the server has drawn it
            draws.Add(Steady::now());
        }
    });
    canvas->warm = Steady::now() + kWarmUp;
    std::thread streamer([&] {
        // As the remote session asks at its best preset.
        (void)conn->Stream(screen, {}, {kW, 60, 60, 40, 0});
    });
    double cpu0 = 0, cpu1 = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(canvas->warm);
        cpu0 = ThreadCPUSeconds(streamer.native_handle());
        std::this_thread::sleep_for(kRun);
        cpu1 = ThreadCPUSeconds(streamer.native_handle());
    }
    conn->StopStream();
    streamer.join();
    stop = true;
    drawer.join();
    if (!canvas->start) return state.SkipWithError("no picture arrived");

    const double secs = std::chrono::duration<double>(kRun).count();
    auto& l = canvas->latencies;
    std::sort(l.begin(), l.end());
    out.fps = static_cast<double>(l.size()) / secs;
    if (!l.empty()) {
        out.latencyMs = l[l.size() / 2];
        out.p90Ms = l[l.size() * 9 / 10];
    }
    out.cpuUs = l.empty() ? 0 : (cpu1 - cpu0) * 1e6 / static_cast<double>(l.size());
    {
        // The same scene keeps changing while its JPEGs are collected.
        std::atomic<bool> stop2{false};
        std::thread again([&] {
            auto draw = makeDraw(x);
            auto next = Steady::now();
            for (int i = 0; !stop2; ++i) {
                std::this_thread::sleep_until(next);
                next += period;
                draw(i);
            }
        });
        out.decodeRatio = DecodeRatio();
        stop2 = true;
        again.join();
    }
    state.counters["updates_per_s"] = out.fps;
    state.counters["median_ms"] = out.latencyMs;
    state.counters["p90_ms"] = out.p90Ms;
    state.counters["cpu_us_per_update"] = out.cpuUs;
    state.counters["decode_ratio"] = out.decodeRatio;
}

constexpr node::Rect kRegion{400, 300, 700, 500};

void BM_Region(benchmark::State& state) {
    Scenario(
        state, std::chrono::nanoseconds(1'000'000'000 / 60),
        [](grabtest::XClient& x) { return [&x](int i) { x.Fill(kRegion, TagColour(i)); }; },
        [](const std::uint8_t* px, int stride) { return ReadTag(px, stride, 542, 392); }, gRegion);
}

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
    void Put(int i, std::initializer_list<std::pair<int, int>> tags) {
        const std::vector<std::uint8_t>& f = frames_[static_cast<std::size_t>(i) % frames_.size()];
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
        XImage* im = XCreateImage(dpy_, DefaultVisual(dpy_, DefaultScreen(dpy_)), 24, ZPixmap, 0,
                                  reinterpret_cast<char*>(img_.data()), kW, kH, 32, kW * 4);
        // Off screen first, then one copy: the capture never sees half a frame.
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
    Scenario(
        state, std::chrono::nanoseconds(1'000'000'000 / 30),
        [](grabtest::XClient& x) {
            auto frames = std::make_shared<NoiseFrames>(x.dpy());
            return [frames](int i) { frames->Put(i, {{kTagX1, kTagY1}, {kTagX2, kTagY2}}); };
        },
        [](const std::uint8_t* px, int stride) {
            const int a = ReadTag(px, stride, kTagX1 + 8, kTagY1 + 8);
            const int b = ReadTag(px, stride, kTagX2 + 8, kTagY2 + 8);
            return a == b ? a : -1;  // the whole picture has arrived
        },
        gNoise);
}

BENCHMARK(BM_Region)->Name("viewer/region")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Noise)->Name("viewer/noise")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    testing_support::Xvfb xvfb({}, "1920x1080x24");
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    gXvfb = &xvfb;
    base::SetLogSink([](std::string_view) {});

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
    gPort = (*ln)->Port();
    std::thread serving(
        [&screen, l = std::move(*ln)]() mutable { (void)screen.Serve(std::move(l)); });

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    screen.Stop();
    serving.join();

    std::printf(
        "summary: region_fps=%.1f region_latency_ms=%.1f region_p90_ms=%.1f region_cpu_us=%.0f "
        "region_decode_ratio=%.2f noise_fps=%.1f noise_latency_ms=%.1f noise_p90_ms=%.1f "
        "noise_cpu_us=%.0f noise_decode_ratio=%.2f\n",
        gRegion.fps, gRegion.latencyMs, gRegion.p90Ms, gRegion.cpuUs, gRegion.decodeRatio,
        gNoise.fps, gNoise.latencyMs, gNoise.p90Ms, gNoise.cpuUs, gNoise.decodeRatio);
    return 0;
}
