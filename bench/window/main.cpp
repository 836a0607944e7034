// Glass to glass, the remote-control window beside a VNC pair. A host Xvfb
// (1920x1080) and a viewer Xvfb (2560x1440), everything in a network
// namespace of the benchmark's own:
//  ours: `zelmoran -serve` on the host display, `zelmoran -addr 127.0.0.1`
//        on the viewer display, its address book asking for the sharp
//        quality at 100 % in a frame that holds the whole picture;
//  vnc:  x11vnc -defer 1 -wait 1 on the host display, TigerVNC's vncviewer
//        on the viewer display.
// Two scenes drawn on the host display by a client of the benchmark's own:
//  region: a 300x200 area in a new colour tag 60 times a second;
//  full:   the whole screen (moving noise, a tag square) 30 times a second.
// The tag is located once on the viewer display, then read there with
// XShmGetImage every millisecond: latency from drawing a change to the
// viewer display showing it (median and p90), the changes seen per second,
// and the viewer process's CPU share of one core.
// The last line is "summary:" with name=value pairs; *_vs_vnc are ours
// divided by theirs (region_p90_vs_vnc: the p90 latencies,
// region_viewer_cpu_vs_vnc: the viewers' CPU shares).
//   window_bench [--hog N] [--seconds S] [--usual]
// --usual: the viewer asks for the default quality preset (45 pictures a
// second) instead of the sharp one.
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/book/peers.h"
#include "node/hostenv.h"
#include "node/settings.h"
#include "stream/harness.h"
#include "support/netns.h"
#include "support/shell.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"

// Xlib last: its Status macro would break the project headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>

namespace {

using benchstream::Steady;
using namespace std::chrono_literals;

const std::string kPassword = "bench window password";
constexpr int kViewerW = 2560, kViewerH = 1440;
constexpr int kStrip = 38;  // the window's control strip above the picture
constexpr int kVncPort = 5931;

double ms(Steady::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// A child process with env added, its output appended to log; ended with
// SIGTERM (SIGKILL after 5 s) when destroyed.
class Child {
  public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
          const std::string& log) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            for (const std::string& e : env)
                ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execvp(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Child() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(50ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    pid_t pid() const { return pid_; }
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_ = -1;
};

// CPU time of a process so far (user and system), from /proc.
std::chrono::nanoseconds processCPU(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream in(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atoll(field.c_str());
        if (i == 15) stime = std::atoll(field.c_str());
    }
    const long tick = ::sysconf(_SC_CLK_TCK);
    return std::chrono::nanoseconds((utime + stime) * 1'000'000'000LL / tick);
}

// A 16x16 read of the viewer display through shared memory.
class ShmProbe {
  public:
    explicit ShmProbe(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (dpy_ == nullptr || !XShmQueryExtension(dpy_)) return;
        const int s = DefaultScreen(dpy_);
        img_ = XShmCreateImage(dpy_, DefaultVisual(dpy_, s), DefaultDepth(dpy_, s), ZPixmap,
                               nullptr, &info_, 16, 16);
        if (img_ == nullptr) return;
        info_.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(img_->bytes_per_line) * 16,
                               IPC_CREAT | 0600);
        if (info_.shmid < 0) return;
        info_.shmaddr = img_->data = static_cast<char*>(::shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        ok_ = XShmAttach(dpy_, &info_) != 0;
        XSync(dpy_, False);
        // Gone with the last user, even if this process dies.
        ::shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    ~ShmProbe() {
        if (ok_) XShmDetach(dpy_, &info_);
        if (info_.shmaddr != nullptr && info_.shmaddr != reinterpret_cast<char*>(-1))
            ::shmdt(info_.shmaddr);
        if (img_ != nullptr) {
            img_->data = nullptr;
            XDestroyImage(img_);
        }
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    ShmProbe(const ShmProbe&) = delete;
    ShmProbe& operator=(const ShmProbe&) = delete;
    bool ok() const { return ok_; }

    int Read(int x, int y) {
        if (!XShmGetImage(dpy_, DefaultRootWindow(dpy_), img_, x, y, AllPlanes)) return -1;
        return benchstream::ReadTag(reinterpret_cast<const std::uint8_t*>(img_->data),
                                    static_cast<std::size_t>(img_->bytes_per_line), 0, 0, 2);
    }

  private:
    Display* dpy_;
    XImage* img_ = nullptr;
    XShmSegmentInfo info_{};
    bool ok_ = false;
};

struct Result {
    double ms = 0, p90 = 0, ups = 0, cpu = 0;
};

// What a scene draws: change i on the host display.
struct SceneDef {
    const char* name;
    std::chrono::nanoseconds period;
    bool noise;  // the whole screen, else the region alone
};

constexpr SceneDef kRegion{"region", std::chrono::nanoseconds(1'000'000'000 / 60), false};
constexpr SceneDef kFull{"full", std::chrono::nanoseconds(1'000'000'000 / 30), true};

class Drawer {
  public:
    Drawer(const std::string& display, const SceneDef& s) : x_(display) {
        if (s.noise) noise_ = std::make_unique<benchstream::NoiseFrames>(x_);
    }
    void Draw(int i) {
        if (noise_) {
            noise_->Put(i, {{944, 524}});
        } else {
            x_.Fill({800, 400, 1100, 600}, benchstream::TagColour(i));
        }
    }

  private:
    grabtest::XClient x_;
    std::unique_ptr<benchstream::NoiseFrames> noise_;
};

// Where the tag shows on the viewer display: positions whose 16x16 reads
// tag a while a is shown and tag b while b is, the middle of them.
std::optional<std::pair<int, int>> locate(Drawer& d, grabtest::XClient& viewer) {
    std::vector<std::pair<int, int>> both;
    std::vector<char> first;
    const int tags[2] = {5, 58};
    for (int k = 0; k < 2; ++k) {
        d.Draw(tags[k]);
        std::this_thread::sleep_for(1500ms);
        const auto px = viewer.Get({0, 0, kViewerW, kViewerH});
        if (px.empty()) return std::nullopt;
        const std::size_t stride = 4 * static_cast<std::size_t>(kViewerW);
        if (k == 0) first.assign(static_cast<std::size_t>(kViewerW) * kViewerH, 0);
        for (int y = 0; y + 16 <= kViewerH; y += 2)
            for (int x = 0; x + 16 <= kViewerW; x += 2) {
                if (benchstream::ReadTag(px.data(), stride, x, y, 2) != tags[k] % 64) continue;
                const std::size_t at = static_cast<std::size_t>(y) * kViewerW + x;
                if (k == 0) {
                    first[at] = 1;
                } else if (first[at] != 0) {
                    both.emplace_back(x, y);
                }
            }
    }
    if (both.empty()) return std::nullopt;
    int l = kViewerW, t = kViewerH, r = 0, b = 0;
    for (const auto& [x, y] : both) {
        l = std::min(l, x);
        t = std::min(t, y);
        r = std::max(r, x);
        b = std::max(b, y);
    }
    return std::make_pair((l + r) / 2, (t + b) / 2);
}

// One scene against one viewer process: warm-up, then the measured run.
std::optional<Result> measure(const std::string& hostDisplay, const std::string& viewerDisplay,
                              pid_t viewer, const SceneDef& s, std::chrono::seconds run,
                              std::string& error) {
    Drawer drawer(hostDisplay, s);
    grabtest::XClient vx(viewerDisplay);
    // A viewer that has just started may show its first picture late.
    std::optional<std::pair<int, int>> at;
    for (int attempt = 0; attempt < 5 && !at; ++attempt)
        at = locate(drawer, vx);
    if (!at) {
        error = std::string(s.name) + ": the tag was not found on the viewer display";
        return std::nullopt;
    }
    ShmProbe probe(viewerDisplay);
    if (!probe.ok()) {
        error = "no shared-memory images on the viewer display";
        return std::nullopt;
    }

    benchstream::Draws draws;
    std::atomic<bool> stop{false};
    std::thread drawing([&] {
        Drawer d(hostDisplay, s);
        auto next = Steady::now();
        for (int i = 0; !stop; ++i) {
            d.Draw(i);
            draws.Add(Steady::now());
            next += s.period;
            std::this_thread::sleep_until(next);
        }
    });
    std::vector<double> lat;
    int last = -1;
    const auto warm = Steady::now() + 2s;
    std::chrono::nanoseconds cpu0{};
    Steady::time_point t0;
    bool measuring = false;
    const auto end = warm + run;
    std::int64_t seen = 0;
    while (Steady::now() < end) {
        if (!measuring && Steady::now() >= warm) {
            measuring = true;
            t0 = Steady::now();
            cpu0 = processCPU(viewer);
        }
        const int tag = probe.Read(at->first - 8, at->second - 8);
        const auto now = Steady::now();
        if (tag >= 0 && tag != last) {
            last = tag;
            if (measuring) {
                ++seen;
                if (auto d = draws.Find(tag)) lat.push_back(ms(now - d->second));
            }
        }
        std::this_thread::sleep_for(1ms);
    }
    const auto wall = Steady::now() - t0;
    const auto cpu = processCPU(viewer) - cpu0;
    stop = true;
    drawing.join();
    if (lat.empty()) {
        error = std::string(s.name) + ": no change reached the viewer display";
        return std::nullopt;
    }
    std::sort(lat.begin(), lat.end());
    Result r;
    r.ms = lat[lat.size() / 2];
    r.p90 = lat[lat.size() * 9 / 10];
    r.ups = double(seen) / std::chrono::duration<double>(wall).count();
    r.cpu = 100.0 * std::chrono::duration<double>(cpu).count() /
            std::chrono::duration<double>(wall).count();
    std::printf("%-4s %-6s median %.1f ms (p90 %.1f), %.1f updates/s, viewer CPU %.0f %%\n", "",
                s.name, r.ms, r.p90, r.ups, r.cpu);
    return r;
}

const auto& run = testing_support::ShellOutput;

bool windowOf(const std::string& display, pid_t pid) {
    return !run("DISPLAY=" + display + " timeout 60 xdotool search --sync --onlyvisible --pid " +
                std::to_string(pid) + " 2>/dev/null")
                .empty();
}

}  // namespace

int main(int argc, char** argv) {
    const int hog = benchstream::TakeHogOption(argc, argv);
    int seconds = 10;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(2, std::atoi(argv[i + 1]));
    bool usual = false;
    for (int i = 1; i < argc; ++i)
        usual = usual || std::strcmp(argv[i], "--usual") == 0;
    testing_support::NetnsPair ns;
    if (!ns.Ok() || !ns.EnterThread(testing_support::NetnsPair::A)) {
        std::fprintf(stderr, "window_bench: no network namespace (%s); run it as root\n",
                     ns.Error().c_str());
        return 1;
    }
    testing_support::Xvfb hostX({}, "1920x1080x24");
    testing_support::Xvfb viewerX({}, "2560x1440x24");
    if (!hostX.ok() || !viewerX.ok()) {
        std::fputs("window_bench: Xvfb did not start\n", stderr);
        return 1;
    }
    benchstream::Hog load(hog);
    testing_support::TempDir hostHome, viewerHome;

    // The host, its password in its settings.
    std::string hostID;
    {
        node::HostEnv env;
        env.Shared()->UseSettings(hostHome / ".config/Zelmoran/zelmoran.json");
        node::Settings s = env.Shared()->Settings.Get();
        s.Relay = "127.0.0.1:9";
        node::SetPassword(s, kPassword);
        if (!env.Shared()->Settings.Save(s) || !env.EnsureIdentity()) {
            std::fputs("window_bench: the host's settings were not written\n", stderr);
            return 1;
        }
        hostID = env.HostIdentity()->ID;
    }
    // The viewer's book: sharp (or usual), 100 %, a frame holding the whole picture.
    {
        node::Peer p;
        p.ID = hostID;
        p.Addr = "127.0.0.1";
        p.Quality = usual ? "Обычно" : "Чётко";
        p.Zoom = 1.0;
        p.Win = node::WinPlace{0, 0, 1920, 1080 + kStrip, false};
        ::mkdir((viewerHome / ".config").c_str(), 0700);
        ::mkdir((viewerHome / ".config/Zelmoran").c_str(), 0700);
        std::ofstream(viewerHome / ".config/Zelmoran/peers.json") << node::EncodePeers({p});
    }
    auto homeEnv = [](const testing_support::TempDir& h, const std::string& display) {
        return std::vector<std::string>{"HOME=" + h.path(),
                                        "XDG_CONFIG_HOME=" + h / ".config",
                                        "XDG_STATE_HOME=" + h / ".state",
                                        "XDG_RUNTIME_DIR=" + h.path(),
                                        "DISPLAY=" + display,
                                        "QT_QPA_PLATFORM=xcb",
                                        "LANG=en_US.UTF-8"};
    };

    std::printf("window_bench: host %s 1920x1080, viewer %s 2560x1440, %d s a scene%s\n",
                hostX.name().c_str(), viewerX.name().c_str(), seconds,
                hog > 0 ? (", " + std::to_string(hog) + " cores kept busy").c_str() : "");
    std::string error;
    std::optional<Result> ours[2], vnc[2];
    const SceneDef* scenes[2] = {&kRegion, &kFull};
    {
        Child host({ZELMORAN, "-serve"}, homeEnv(hostHome, hostX.name()), hostHome / "host.log");
        std::this_thread::sleep_for(2s);
        Child viewer({ZELMORAN, "-addr", "127.0.0.1", "-pass", kPassword},
                     homeEnv(viewerHome, viewerX.name()), viewerHome / "viewer.log");
        if (!windowOf(viewerX.name(), viewer.pid())) {
            std::fprintf(stderr, "window_bench: our window never mapped\n%s\n",
                         testing_support::ReadFile(viewerHome / "viewer.log").c_str());
            return 1;
        }
        std::puts("ours");
        for (int i = 0; i < 2; ++i) {
            ours[i] = measure(hostX.name(), viewerX.name(), viewer.pid(), *scenes[i],
                              std::chrono::seconds(seconds), error);
            if (!ours[i]) std::fprintf(stderr, "window_bench: ours: %s\n", error.c_str());
        }
    }
    {
        Child server(
            {"x11vnc", "-display", hostX.name(), "-rfbport", std::to_string(kVncPort), "-localhost",
             "-nopw", "-forever", "-shared", "-defer", "1", "-wait", "1", "-quiet"},
            {}, hostHome / "x11vnc.log");
        std::this_thread::sleep_for(2s);
        Child viewer(
            {"vncviewer", "-SecurityTypes", "None", "127.0.0.1::" + std::to_string(kVncPort)},
            {"DISPLAY=" + viewerX.name(), "HOME=" + viewerHome.path()},
            viewerHome / "vncviewer.log");
        if (!windowOf(viewerX.name(), viewer.pid())) {
            std::fprintf(stderr, "window_bench: vncviewer's window never mapped\n%s\n",
                         testing_support::ReadFile(viewerHome / "vncviewer.log").c_str());
            return 1;
        }
        std::puts("vnc");
        for (int i = 0; i < 2; ++i) {
            vnc[i] = measure(hostX.name(), viewerX.name(), viewer.pid(), *scenes[i],
                             std::chrono::seconds(seconds), error);
            if (!vnc[i]) std::fprintf(stderr, "window_bench: vnc: %s\n", error.c_str());
        }
    }

    std::string summary = "summary:";
    auto add = [&summary](const std::string& name, double v) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %s=%.2f", name.c_str(), v);
        summary += buf;
    };
    for (int i = 0; i < 2; ++i) {
        const std::string n = scenes[i]->name;
        if (ours[i]) {
            add(n + "_ms", ours[i]->ms);
            add(n + "_p90_ms", ours[i]->p90);
            add(n + "_ups", ours[i]->ups);
            add(n + "_cpu", ours[i]->cpu);
        }
        if (vnc[i]) {
            add("vnc_" + n + "_ms", vnc[i]->ms);
            add("vnc_" + n + "_p90_ms", vnc[i]->p90);
            add("vnc_" + n + "_ups", vnc[i]->ups);
            add("vnc_" + n + "_cpu", vnc[i]->cpu);
        }
        if (ours[i] && vnc[i]) {
            add(n + "_lat_vs_vnc", ours[i]->ms / vnc[i]->ms);
            add(n + "_ups_vs_vnc", vnc[i]->ups > 0 ? ours[i]->ups / vnc[i]->ups : 0);
            if (scenes[i] == &kRegion) {
                add("region_p90_vs_vnc", ours[i]->p90 / vnc[i]->p90);
                add("region_viewer_cpu_vs_vnc", vnc[i]->cpu > 0 ? ours[i]->cpu / vnc[i]->cpu : 0);
            }
        }
    }
    std::puts(summary.c_str());
    return ours[0] && ours[1] && vnc[0] && vnc[1] ? 0 : 1;
}
