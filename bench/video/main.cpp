// H.264 against JPEG on the screen stream, end to end on one machine (the
// harness of bench/stream): the screen service on a private 1920x1080 Xvfb
// and a test viewer on loopback that decodes every picture, asking as the
// system's own viewer does (60 fps, quality 60, acknowledgements and parts)
// with the codec "jpeg", "h264" or "auto". Two scenes, each change tagged with
// a colour the viewer reads back:
//   motion  the whole screen redrawn with a new noisy gradient 30 times a second
//   text    a page of text (drawn with the program's own dot glyphs) scrolling
//           4 px a frame, 30 times a second
// Per scene and codec: bytes per update, median and 90th-percentile latency
// from the change being drawn to the viewer holding it, and the host's CPU
// share (the process less the viewer and drawer threads; percent of one
// core). Then the median time of one EncodeBGRA of a 1080p motion frame, and
// how long an "auto" stream takes to reach H.264 once the motion starts and
// JPEG once only a small region still changes. The last line is "summary:"
// with name=value pairs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "node/screen/codecpick.h"
#include "node/screen/noticepicture.h"
#include "node/screen/videopath.h"
#include "stream/harness.h"
#include "vcodec/encoder.h"

namespace {

using namespace std::chrono_literals;
using benchstream::Figures;
using Steady = std::chrono::steady_clock;

constexpr auto kWarmUp = 2s;
constexpr auto kRun = 10s;
constexpr auto kPeriod = std::chrono::nanoseconds(1'000'000'000 / 30);
constexpr int kW = benchstream::kW, kH = benchstream::kH;
// Tags in two corners (the first and the last band of the picture).
constexpr int kTagX1 = 32, kTagY1 = 32, kTagX2 = 1856, kTagY2 = 1008;
constexpr const char* kCodecs[] = {"jpeg", "h264", "auto"};

benchstream::Host* gHost = nullptr;
std::map<std::string, Figures> gFigures;  // "scene_codec"
double gEncodeMs = -1;
double gToH264 = -1, gToJPEG = -1;

int CornerTags(const std::vector<std::uint8_t>& rgba) {
    const int a = benchstream::ReadTag(rgba, kTagX1 + 8, kTagY1 + 8);
    const int b = benchstream::ReadTag(rgba, kTagX2 + 8, kTagY2 + 8);
    return a == b ? a : -1;  // the whole picture has arrived
}

void SetTag(std::vector<std::uint8_t>& bgra, int i) {
    const std::uint32_t c = benchstream::TagColour(i);
    for (const auto& [tx, ty] : {std::pair{kTagX1, kTagY1}, std::pair{kTagX2, kTagY2}}) {
        for (int y = ty; y < ty + 32; ++y) {
            for (int x = tx; x < tx + 32; ++x) {
                std::uint8_t* p = &bgra[(static_cast<std::size_t>(y) * kW + x) * 4];
                p[0] = static_cast<std::uint8_t>(c);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c >> 16);
            }
        }
    }
}

// A tall page of dark text on white, in BGRA, from the notice's dot font:
// lines of words of random letters, 2-pixel dots.
class TextPage {
  public:
    static constexpr int kPageH = kH * 3;

    TextPage() {
        std::vector<char32_t> letters;
        for (const auto& [c, pattern] : node::noticeFont()) {
            if (!pattern.empty()) letters.push_back(c);
        }
        std::sort(letters.begin(), letters.end());
        std::mt19937 rng(11);
        std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
        std::uniform_int_distribution<int> wordLen(2, 9);
        node::NoticePicture page{
            kW, kPageH, std::vector<std::uint8_t>(static_cast<std::size_t>(kW) * kPageH * 4, 255)};
        constexpr int kDot = 2, kLine = 20;
        for (int y = 8; y + 14 < kPageH; y += kLine) {
            for (int x = 16; x < kW - 80;) {
                const int n = wordLen(rng);
                for (int k = 0; k < n; ++k, x += 12) {
                    node::drawGlyph(page, node::noticeFont().at(letters[pick(rng)]), x, y, kDot);
                }
                x += 12;
            }
        }
        // Dots in the notice's light colour on white would not show: make
        // them dark, and turn RGBA into BGRA.
        bgra_.resize(page.Pix.size());
        for (std::size_t i = 0; i < page.Pix.size(); i += 4) {
            const bool dot = page.Pix[i] != 255;
            bgra_[i] = bgra_[i + 1] = bgra_[i + 2] = dot ? 32 : 250;
            bgra_[i + 3] = 0;
        }
    }

    // Frame i: the page scrolled by 4·i pixels (wrapping), with its tags.
    const std::vector<std::uint8_t>& Frame(int i) {
        frame_.resize(static_cast<std::size_t>(kW) * kH * 4);
        const int top = (4 * i) % (kPageH - kH);
        std::copy_n(bgra_.begin() + static_cast<std::ptrdiff_t>(top) * kW * 4, frame_.size(),
                    frame_.begin());
        SetTag(frame_, i);
        return frame_;
    }

  private:
    std::vector<std::uint8_t> bgra_;
    std::vector<std::uint8_t> frame_;
};

void Report(benchmark::State& state, const std::optional<Figures>& f, const std::string& error,
            const std::string& key) {
    for (auto _ : state) {
    }
    if (!f) return state.SkipWithError(error.c_str());
    gFigures[key] = *f;
    state.counters["KB_per_update"] = f->kbPerUpdate;
    state.counters["median_ms"] = f->latencyMs;
    state.counters["p90_ms"] = f->p90Ms;
    state.counters["host_cpu_pct"] = f->hostCPU;
    state.counters["updates_per_s"] = f->fps;
}

void BM_Motion(benchmark::State& state) {
    const std::string codec = kCodecs[state.range(0)];
    std::string error;
    auto f = benchstream::Run(
        *gHost, {.codec = codec}, kPeriod,
        [](grabtest::XClient& x) -> benchstream::Drawer {
            auto frames = std::make_shared<benchstream::NoiseFrames>(x);
            return [frames](int i) { frames->Put(i, {{kTagX1, kTagY1}, {kTagX2, kTagY2}}); };
        },
        CornerTags, kWarmUp, kRun, error);
    Report(state, f, error, "motion_" + codec);
}

void BM_Text(benchmark::State& state) {
    const std::string codec = kCodecs[state.range(0)];
    TextPage page;
    std::string error;
    auto f = benchstream::Run(
        *gHost, {.codec = codec}, kPeriod,
        [&page](grabtest::XClient& x) -> benchstream::Drawer {
            auto out = std::make_shared<benchstream::NoiseFrames>(x);
            return [out, &page](int i) { out->PutPixels(page.Frame(i)); };
        },
        CornerTags, kWarmUp, kRun, error);
    Report(state, f, error, "text_" + codec);
}

// The median EncodeBGRA of 1080p motion frames, as an H.264 stream of that
// picture would open its encoder on a LAN.
void BM_Encode(benchmark::State& state) {
    grabtest::XClient x(gHost->Display());
    benchstream::NoiseFrames frames(x);
    const auto rate = node::H264BitrateFor(30, static_cast<std::int64_t>(kW) * kH, 60, true);
    auto enc = vcodec::NewEncoder(node::streamEncoderConfig(kW, kH, 30, rate));
    if (!enc) return state.SkipWithError(enc.error().Message().c_str());
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto& bgra = frames.Make(i++, {{kTagX1, kTagY1}});
        const auto t = Steady::now();
        auto out = (*enc)->EncodeBGRA(bgra, kW * 4);
        ms.push_back(std::chrono::duration<double, std::milli>(Steady::now() - t).count());
        if (!out) return state.SkipWithError(out.error().Message().c_str());
    }
    std::sort(ms.begin(), ms.end());
    gEncodeMs = ms[ms.size() / 2];
    state.counters["median_ms"] = gEncodeMs;
}

// An "auto" stream: motion for 8 s, then only a 300x200 region changing 10
// times a second (3 % of the screen). When the first H.264 unit arrives after
// the motion starts, and the first JPEG picture after it stops.
void BM_AutoSwitch(benchmark::State& state) {
    constexpr int kMotionFrames = 8 * 30;
    std::optional<std::chrono::nanoseconds> toH264, toJPEG;
    std::atomic<std::int64_t> calmSince{-1};
    const auto begin = Steady::now();
    std::string error;
    auto f = benchstream::Run(
        *gHost, {.codec = "auto"}, kPeriod,
        [&](grabtest::XClient& x) -> benchstream::Drawer {
            auto frames = std::make_shared<benchstream::NoiseFrames>(x);
            return [&, frames](int i) {
                if (i < kMotionFrames) {
                    frames->Put(i, {{kTagX1, kTagY1}, {kTagX2, kTagY2}});
                    return;
                }
                if (i == kMotionFrames) calmSince = (Steady::now() - begin).count();
                if (i % 3 == 0) x.Fill({400, 300, 700, 500}, benchstream::TagColour(i));
            };
        },
        [](const std::vector<std::uint8_t>&) { return -1; }, 0s, 25s, error,
        [&](std::uint8_t type, std::chrono::nanoseconds since) {
            if (type == node::kPacketH264 && !toH264) toH264 = since;
            const std::int64_t calm = calmSince.load();
            if (type != node::kPacketH264 && calm >= 0 && toH264 && !toJPEG &&
                since.count() > calm) {
                toJPEG = since - std::chrono::nanoseconds(calm);
            }
        });
    for (auto _ : state) {
    }
    if (!f) return state.SkipWithError(error.c_str());
    gToH264 = toH264 ? std::chrono::duration<double>(*toH264).count() : -1;
    gToJPEG = toJPEG ? std::chrono::duration<double>(*toJPEG).count() : -1;
    state.counters["to_h264_s"] = gToH264;
    state.counters["to_jpeg_s"] = gToJPEG;
}

BENCHMARK(BM_Motion)
    ->Name("video/motion")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Text)
    ->Name("video/text")
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Encode)
    ->Name("video/encode_1080p")
    ->Iterations(60)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AutoSwitch)
    ->Name("video/auto_switch")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchstream::Host host;
    if (!host.ok()) {
        std::fprintf(stderr, "the host did not start (Xvfb, display or listener)\n");
        return 1;
    }
    gHost = &host;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::string line = "summary:";
    char buf[256];
    for (const char* scene : {"motion", "text"}) {
        for (const char* codec : kCodecs) {
            const Figures f = gFigures[std::string(scene) + "_" + codec];
            std::snprintf(
                buf, sizeof buf,
                " %s_%s_kb=%.1f %s_%s_median_ms=%.1f %s_%s_p90_ms=%.1f %s_%s_cpu_pct=%.0f", scene,
                codec, f.kbPerUpdate, scene, codec, f.latencyMs, scene, codec, f.p90Ms, scene,
                codec, f.hostCPU);
            line += buf;
        }
    }
    const Figures& mj = gFigures["motion_jpeg"];
    const Figures& mh = gFigures["motion_h264"];
    std::snprintf(buf, sizeof buf,
                  " encode_1080p_ms=%.1f motion_bytes_ratio=%.1f motion_latency_ratio=%.2f "
                  "auto_to_h264_s=%.1f auto_to_jpeg_s=%.1f",
                  gEncodeMs, mh.kbPerUpdate > 0 ? mj.kbPerUpdate / mh.kbPerUpdate : 0,
                  mj.latencyMs > 0 ? mh.latencyMs / mj.latencyMs : 0, gToH264, gToJPEG);
    line += buf;
    std::printf("%s\n", line.c_str());
    return 0;
}
