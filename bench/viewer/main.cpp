// The viewer's whole path on one machine: the screen service on a private
// 1920x1080 Xvfb, and the viewer's own stream client (view::PaintStream over a session) drawing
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
#include <thread>
#include <vector>

#include "base/format.h"
#include "node/dial/hostconn.h"
#include "proto/handshake.h"
#include "stream/harness.h"
#include "support/hostconn.h"
#include "support/screenviewer.h"
#include "support/xclient.h"
#include "view/jpegdecode.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

using benchstream::Draws;
using benchstream::kH;
using benchstream::kW;
using benchstream::TagColour;

constexpr auto kWarmUp = 2s;
constexpr auto kRun = 10s;

// The tag in the 16x16 at (x, y) of the canvas's BGRA pixels.
int ReadTag(const std::uint8_t* px, int stride, int x, int y) {
    return benchstream::ReadTag(px, static_cast<std::size_t>(stride), x, y, 2);
}

struct Figures {
    double fps = 0, latencyMs = 0, p90Ms = 0, cpuUs = 0, decodeRatio = 0;
};
Figures gRegion, gNoise;

const benchstream::Host* gHost = nullptr;

// A canvas with memory of its own; at each Present it reads the tag and, for
// a new one, notes the latency from its drawing.
class TimingCanvas final : public view::Canvas {
  public:
    TimingCanvas(Draws& draws, std::function<int(const std::uint8_t*, int)> tag)
        : draws_(draws), tag_(std::move(tag)) {}
    bool Begin(std::uint64_t gen) override { return gen == gen_; }
    Buffer Make(int w, int h) override {
        ++gen_;
        stride_ = 4 * w;
        pix_ = view::newPixels(static_cast<std::size_t>(stride_) * h);
        w_ = w;
        return {pix_, stride_, gen_};
    }
    void End() override {}
    void Present(const base::Rect&) override {
        const auto now = Steady::now();
        if (w_ != kW || now < warm || now >= warm + kRun) return;
        const int t = tag_(pix_.data.get(), stride_);
        if (t < 0 || t == last_) return;
        last_ = t;
        auto d = draws_.Find(t);
        if (!d) return;
        if (!start) start = now;
        latencies.push_back(std::chrono::duration<double, std::milli>(now - d->second).count());
    }

    Steady::time_point warm;
    std::optional<Steady::time_point> start;
    std::vector<double> latencies;

  private:
    Draws& draws_;
    std::function<int(const std::uint8_t*, int)> tag_;
    view::Pixels pix_;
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
    auto c = base::Dial("tcp4", gHost->Addr(), 5s);
    if (!c) return 0;
    proto::TuneTCP(**c);
    auto sc = proto::ClientHandshakeVia(**c, "", "", false);
    if (!sc) return 0;
    screentest::ScreenViewer v(**sc);
    if (!v.Request(base::Format(
            R"({"w":%d,"q":60,"fps":60,"cpu":40,"codec":"jpeg","ack":true,"parts":true})", kW)) ||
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
    view::JpegDecoder ours;
    tjhandle tj = tjInitDecompress();
    std::vector<std::uint8_t> canvas(static_cast<std::size_t>(kW) * kH * 4);
    std::vector<std::uint8_t> bare(static_cast<std::size_t>(kW) * kH * 4);
    for (const auto& j : jpegs) {
        int w = 0, h = 0, samp = 0, space = 0;
        if (tjDecompressHeader3(tj, j.data(), j.size(), &w, &h, &samp, &space) != 0) continue;
        auto t0 = Steady::now();
        for (int k = 0; k < 5; ++k) {
            auto pic = ours.Decode(j);
            if (pic) view::blitBGRA(canvas, 4 * kW, 0, 0, *pic);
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
    grabtest::XClient x(gHost->Display());
    const int screenPort = std::atoi(gHost->Addr().substr(gHost->Addr().rfind(':') + 1).c_str());
    auto conn = node::HostConnForTests::Make({.Host = "127.0.0.1", .Ports = {.Screen = screenPort}},
                                             "127.0.0.1", "", 0, "", "", nullptr);
    node::Link link;
    Draws draws;
    auto canvas = std::make_shared<TimingCanvas>(draws, tag);
    view::Screen screen;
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
        (void)view::PaintStream(*conn, link, screen, {}, {kW, 60, 60, 40, 0});
    });
    double cpu0 = 0, cpu1 = 0;
    for (auto _ : state) {
        std::this_thread::sleep_until(canvas->warm);
        cpu0 = ThreadCPUSeconds(streamer.native_handle());
        std::this_thread::sleep_for(kRun);
        cpu1 = ThreadCPUSeconds(streamer.native_handle());
    }
    link.Stop();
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

constexpr int kTagX1 = 32, kTagY1 = 32, kTagX2 = 1856, kTagY2 = 1008;

void BM_Noise(benchmark::State& state) {
    Scenario(
        state, std::chrono::nanoseconds(1'000'000'000 / 30),
        [](grabtest::XClient& x) {
            auto frames = std::make_shared<benchstream::NoiseFrames>(x);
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
    const benchstream::Host host;
    if (!host.ok()) {
        std::fprintf(stderr, "the host (Xvfb, display, screen service) did not start\n");
        return 1;
    }
    gHost = &host;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "summary: region_fps=%.1f region_latency_ms=%.1f region_p90_ms=%.1f region_cpu_us=%.0f "
        "region_decode_ratio=%.2f noise_fps=%.1f noise_latency_ms=%.1f noise_p90_ms=%.1f "
        "noise_cpu_us=%.0f noise_decode_ratio=%.2f\n",
        gRegion.fps, gRegion.latencyMs, gRegion.p90Ms, gRegion.cpuUs, gRegion.decodeRatio,
        gNoise.fps, gNoise.latencyMs, gNoise.p90Ms, gNoise.cpuUs, gNoise.decodeRatio);
    return 0;
}
