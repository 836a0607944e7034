// The screen stream end to end on one machine (harness.h): the screen service
// on a private 1920x1080 Xvfb and a test viewer on loopback that decodes every
// picture. A test X client changes the screen:
//   stream/region  a 300x200 region redrawn with a new colour 60 times a second
//   stream/noise   the whole screen redrawn with a new noisy gradient 30 times
//                  a second
// The viewer asks as the system's own viewer does (60 fps, JPEG, quality 60,
// acknowledgements and parts). Every change carries a colour tag the viewer
// reads back from its decoded picture, so it knows which change it holds and
// since when: updates per second, bytes per update and the latency from the
// change being drawn (the X server has it) to the viewer holding it.
// --hog N keeps N cores busy meanwhile, as other work on a shared machine
// would. The last line is "summary:" with name=value pairs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

#include "stream/harness.h"

namespace {

using namespace std::chrono_literals;
using benchstream::Figures;

constexpr auto kWarmUp = 2s;
constexpr auto kRun = 10s;

Figures gRegion, gNoise;
benchstream::Host* gHost = nullptr;

void Report(benchmark::State& state, const std::optional<Figures>& f, const std::string& error,
            Figures& out) {
    for (auto _ : state) {
    }
    if (!f) return state.SkipWithError(error.c_str());
    out = *f;
    state.counters["updates_per_s"] = out.fps;
    state.counters["median_ms"] = out.latencyMs;
    state.counters["p90_ms"] = out.p90Ms;
    state.counters["KB_per_update"] = out.kbPerUpdate;
}

// The region's colour is its tag.
constexpr node::Rect kRegion{400, 300, 700, 500};

void BM_Region(benchmark::State& state) {
    std::string error;
    auto f = benchstream::Run(
        *gHost, {}, std::chrono::nanoseconds(1'000'000'000 / 60),
        [](grabtest::XClient& x) -> benchstream::Drawer {
            return [&x](int i) { x.Fill(kRegion, benchstream::TagColour(i)); };
        },
        [](const std::vector<std::uint8_t>& rgba) { return benchstream::ReadTag(rgba, 542, 392); },
        kWarmUp, kRun, error);
    Report(state, f, error, gRegion);
}

// The tag in two corners (the first and the last band of the picture).
constexpr int kTagX1 = 32, kTagY1 = 32, kTagX2 = 1856, kTagY2 = 1008;

void BM_Noise(benchmark::State& state) {
    std::string error;
    auto f = benchstream::Run(
        *gHost, {}, std::chrono::nanoseconds(1'000'000'000 / 30),
        [](grabtest::XClient& x) -> benchstream::Drawer {
            auto frames = std::make_shared<benchstream::NoiseFrames>(x);
            return [frames](int i) { frames->Put(i, {{kTagX1, kTagY1}, {kTagX2, kTagY2}}); };
        },
        [](const std::vector<std::uint8_t>& rgba) {
            const int a = benchstream::ReadTag(rgba, kTagX1 + 8, kTagY1 + 8);
            const int b = benchstream::ReadTag(rgba, kTagX2 + 8, kTagY2 + 8);
            return a == b ? a : -1;  // the whole picture has arrived
        },
        kWarmUp, kRun, error);
    Report(state, f, error, gNoise);
}

BENCHMARK(BM_Region)->Name("stream/region")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Noise)->Name("stream/noise")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    const int hog = benchstream::TakeHogOption(argc, argv);
    benchstream::Host host;
    if (!host.ok()) {
        std::fprintf(stderr, "the host did not start (Xvfb, display or listener)\n");
        return 1;
    }
    gHost = &host;
    benchstream::Hog busy(hog);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "summary: hog=%d region_fps=%.1f region_latency_ms=%.1f region_p90_ms=%.1f "
        "region_kb_per_update=%.1f noise_fps=%.1f noise_latency_ms=%.1f noise_p90_ms=%.1f "
        "noise_kb_per_update=%.0f\n",
        hog, gRegion.fps, gRegion.latencyMs, gRegion.p90Ms, gRegion.kbPerUpdate, gNoise.fps,
        gNoise.latencyMs, gNoise.p90Ms, gNoise.kbPerUpdate);
    return 0;
}
