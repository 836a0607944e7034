// Capture of one 1920x1080 monitor of a private Xvfb, with a test client
// changing the screen before every frame:
//   capture/small   one 16x16 rectangle changes per frame
//   capture/whole   the whole screen changes per frame
//   take/small, take/whole   the Next call alone, with the frame already
//                   waiting: hand-over plus the copy into the frame buffer
//   copy/dirty, copy/full    the pixel copy alone: one 16x16 rectangle
//                   against the whole 1080p frame
// The capture runs at its 60 fps ceiling, so frame times are paced; the CPU
// figures say what a frame costs: cpu_ms is this process (capture thread,
// taker, drawing client), xvfb_ms the X server (drawing and reading back).
// The last line is "summary:" with name=value pairs.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "grab/capturer.h"
#include "grab/scale.h"
#include "support/xclient.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using node::Rect;

constexpr int kW = 1920, kH = 1080;

testing_support::Xvfb* gXvfb = nullptr;
grabtest::XClient* gClient = nullptr;

struct Figures {
    double fps = 0, frameMs = 0, cpuMs = 0, xvfbMs = 0, takeUs = 0;
};
Figures gSmall, gWhole;
double gCopyDirtyUs = 0, gCopyFullUs = 0;

double ProcessCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// User plus system time of another process, from /proc/<pid>/stat.
double OtherCpuMs(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) * 1e3 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// One change: a 16x16 square wandering over the screen, or the whole screen.
void Change(bool whole, int i) {
    const std::uint32_t colour = 0x102030u + 0x010305u * static_cast<std::uint32_t>(i % 40);
    if (whole) {
        gClient->Fill(Rect{0, 0, kW, kH}, colour);
    } else {
        const int x = (i * 97) % (kW - 16), y = (i * 53) % (kH - 16);
        gClient->Fill(Rect{x, y, x + 16, y + 16}, colour);
    }
}

std::unique_ptr<node::Capturer> OpenCapture(benchmark::State& state) {
    auto cap = grab::Open(node::CaptureOptions{0, 0, 0, false, node::PixelFormat::BGRA, 60});
    if (!cap) {
        state.SkipWithError(cap.error().Message().c_str());
        return nullptr;
    }
    if (!(*cap)->Next(5s)) {
        state.SkipWithError("no first frame");
        return nullptr;
    }
    return std::move(*cap);
}

void Capture(benchmark::State& state, bool whole, Figures& out) {
    auto cap = OpenCapture(state);
    if (!cap) return;
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = ProcessCpuMs(), xvfb0 = OtherCpuMs(gXvfb->pid());
    int i = 0;
    for (auto _ : state) {
        Change(whole, ++i);
        auto f = cap->Next(2s);
        if (!f) {
            state.SkipWithError(f.error().Message().c_str());
            return;
        }
        benchmark::DoNotOptimize(f->BGRA.data());
    }
    const double secs =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double n = static_cast<double>(state.iterations());
    out.fps = n / secs;
    out.frameMs = secs * 1e3 / n;
    out.cpuMs = (ProcessCpuMs() - cpu0) / n;
    out.xvfbMs = (OtherCpuMs(gXvfb->pid()) - xvfb0) / n;
    state.counters["fps"] = out.fps;
    state.counters["cpu_ms"] = out.cpuMs;
    state.counters["xvfb_ms"] = out.xvfbMs;
    cap->Close();
}

void Take(benchmark::State& state, bool whole, Figures& out) {
    auto cap = OpenCapture(state);
    if (!cap) return;
    double total = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Change(whole, ++i);
        // Three frame intervals: the frame is surely waiting.
        std::this_thread::sleep_for(50ms);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        auto f = cap->Next(0ms);
        total += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                     .count();
        if (!f) {
            state.SkipWithError(f.error().Message().c_str());
            return;
        }
    }
    out.takeUs = total / static_cast<double>(state.iterations());
    state.counters["take_us"] = out.takeUs;
    cap->Close();
}

void Copy(benchmark::State& state, Rect r, double& out) {
    std::vector<std::uint8_t> src(static_cast<std::size_t>(kW) * kH * 4, 0x5a);
    std::vector<std::uint8_t> dst(src.size());
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        grab::CopyOpaque(src.data(), kW * 4, dst.data(), kW * 4, kW, kH, r);
        benchmark::ClobberMemory();
    }
    out = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() /
          static_cast<double>(state.iterations());
}

void BM_CaptureSmall(benchmark::State& s) {
    Capture(s, false, gSmall);
}
void BM_CaptureWhole(benchmark::State& s) {
    Capture(s, true, gWhole);
}
void BM_TakeSmall(benchmark::State& s) {
    Take(s, false, gSmall);
}
void BM_TakeWhole(benchmark::State& s) {
    Take(s, true, gWhole);
}
void BM_CopyDirty(benchmark::State& s) {
    Copy(s, Rect{500, 500, 516, 516}, gCopyDirtyUs);
}
void BM_CopyFull(benchmark::State& s) {
    Copy(s, Rect{0, 0, kW, kH}, gCopyFullUs);
}

BENCHMARK(BM_CaptureSmall)
    ->Name("capture/small")
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureWhole)
    ->Name("capture/whole")
    ->Iterations(300)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TakeSmall)->Name("take/small")->Iterations(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TakeWhole)->Name("take/whole")->Iterations(60)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyDirty)->Name("copy/dirty")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CopyFull)->Name("copy/full")->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    testing_support::Xvfb xvfb({}, "1920x1080x24");
    if (!xvfb.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", xvfb.name().c_str(), 1);
    grabtest::XClient client(xvfb.name());
    if (!client.ok()) return 1;
    gXvfb = &xvfb;
    gClient = &client;

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "summary: small_fps=%.1f small_frame_ms=%.2f small_cpu_ms=%.3f small_xvfb_ms=%.3f "
        "small_take_us=%.1f whole_fps=%.1f whole_frame_ms=%.2f whole_cpu_ms=%.3f "
        "whole_xvfb_ms=%.3f whole_take_us=%.1f whole_cores_at_60fps=%.3f "
        "whole_cores_at_60fps_with_xvfb=%.3f copy_dirty_us=%.3f copy_full_us=%.1f "
        "full_vs_dirty_copy=%.0f\n",
        gSmall.fps, gSmall.frameMs, gSmall.cpuMs, gSmall.xvfbMs, gSmall.takeUs, gWhole.fps,
        gWhole.frameMs, gWhole.cpuMs, gWhole.xvfbMs, gWhole.takeUs, gWhole.cpuMs * 60 / 1e3,
        (gWhole.cpuMs + gWhole.xvfbMs) * 60 / 1e3, gCopyDirtyUs, gCopyFullUs,
        gCopyDirtyUs > 0 ? gCopyFullUs / gCopyDirtyUs : 0.0);
    return 0;
}
