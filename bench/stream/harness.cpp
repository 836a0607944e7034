/*
 * Measures how soon changes on a screen reach a viewer and what serving them costs in CPU, with
 * both ends in one process. Host serves an Xvfb display on a loopback port; Run connects to it as
 * a viewer while a second thread draws numbered frames at a fixed period. A frame is told apart by
 * its number modulo 64, shown as a coloured tag. Draws keeps the time of each draw, so Run reads
 * the tag off the received canvas, looks up that time and takes the difference as latency.
 */
#include "stream/harness.h"

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string_view>

#include "base/format.h"
#include "base/log.h"
#include "grab/capturer.h"
#include "host/x11display.h"
#include "proto/handshake.h"
#include "proto/listen.h"
#include "support/screenviewer.h"
#include "vcodec/encoder.h"
// Xlib last: its macros clash with names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace benchstream {

namespace {

using namespace std::chrono_literals;

// Four levels 85 apart leave about 42 of error either way, so a tag survives lossy coding.
constexpr int kLevels[4] = {0, 85, 170, 255};

// Index of the nearest level: 130 is 45 from 85 and 40 from 170, so it gives 2. A tie keeps the
// lower index.
int Level(double v) {
    int best = 0;
    for (int k = 1; k < 4; ++k) {
        if (std::abs(v - kLevels[k]) < std::abs(v - kLevels[best])) best = k;
    }
    return best;
}

std::chrono::nanoseconds FromTimespec(const timespec& ts) {
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

// Six bits of i, two per channel, with red the highest: 27 is 01 10 11, so the colour is 0x55AAFF.
// i must not be negative, as the remainder indexes kLevels.
std::uint32_t TagColour(int i) {
    const int t = i % 64;
    return static_cast<std::uint32_t>(kLevels[t >> 4] << 16 | kLevels[(t >> 2) & 3] << 8 |
                                      kLevels[t & 3]);
}

// Averages a 16x16 square, which evens out coding noise, and packs the three levels back into the
// number TagColour took. redAt is 0 for RGBA and 2 for BGRA; blue is then at 2 - redAt. The whole
// square must lie inside the image. The result is always 0 to 63, so a picture without a tag still
// yields a number.
int ReadTag(const std::uint8_t* px, std::size_t stride, int x, int y, int redAt) {
    double sum[3] = {0, 0, 0};  // red, green, blue
    for (int dy = 0; dy < 16; ++dy) {
        for (int dx = 0; dx < 16; ++dx) {
            const std::uint8_t* p = px + static_cast<std::size_t>(y + dy) * stride + 4 * (x + dx);
            sum[0] += p[redAt];
            sum[1] += p[1];
            sum[2] += p[2 - redAt];
        }
    }
    return Level(sum[0] / 256) << 4 | Level(sum[1] / 256) << 2 | Level(sum[2] / 256);
}

int ReadTag(const std::vector<std::uint8_t>& rgba, int x, int y) {
    return ReadTag(rgba.data(), 4 * static_cast<std::size_t>(kW), x, y, 0);
}

// The position in at_ is the frame's number, so this must be called once per draw, in order from
// frame 0.
void Draws::Add(Steady::time_point t) {
    std::lock_guard lock(mu_);
    at_.push_back(t);
}

std::optional<std::pair<int, Steady::time_point>> Draws::Find(int tag) {
    std::lock_guard lock(mu_);
    // Looks only at the newest 64 draws, where each tag occurs at most once. After 100 draws these
    // are 99 down to 36: tag 40 finds frame 40, and tag 30 finds frame 94.
    for (int i = static_cast<int>(at_.size()) - 1; i >= 0 && i >= static_cast<int>(at_.size()) - 64;
         --i) {
        if (i % 64 == tag) return std::make_pair(i, at_[static_cast<std::size_t>(i)]);
    }
    return std::nullopt;
}

struct NoiseFrames::Impl {
    ::Display* dpy;
    // Lives in the X server and is freed through dpy, so the client given to the constructor must
    // outlive this object.
    Pixmap pixmap;
    // Make's result; the next Make overwrites it, and the reference returned earlier then shows
    // the new frame.
    std::vector<std::uint8_t> img;
    std::array<std::vector<std::uint8_t>, 4> frames;
};

NoiseFrames::NoiseFrames(grabtest::XClient& x) : impl_(std::make_unique<Impl>()) {
    ::Display* dpy = x.dpy();
    impl_->dpy = dpy;
    impl_->pixmap = XCreatePixmap(dpy, DefaultRootWindow(dpy), kW, kH,
                                  static_cast<unsigned>(DefaultDepth(dpy, DefaultScreen(dpy))));
    // A fixed seed, so that repeated runs draw the same noise. The noise is made once here, which
    // keeps its cost out of the drawing.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> noise(-24, 24);
    for (auto& f : impl_->frames) {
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

NoiseFrames::~NoiseFrames() {
    XFreePixmap(impl_->dpy, impl_->pixmap);
}

const std::vector<std::uint8_t>& NoiseFrames::Make(int i,
                                                   const std::vector<std::pair<int, int>>& tags) {
    const std::vector<std::uint8_t>& f = impl_->frames[static_cast<std::size_t>(i) % 4];
    std::vector<std::uint8_t>& img = impl_->img;
    // Shift the gradient so that every frame differs from the last.
    img = f;
    // Added to red only, and wraps at 256: frame 85 shifts by 255, frame 86 by 2.
    const auto shift = static_cast<std::uint8_t>(i * 3);
    for (std::size_t k = 2; k < img.size(); k += 4)
        img[k] = static_cast<std::uint8_t>(img[k] + shift);
    // The tags go on after the shift, which would otherwise change their red. The pixels are BGRA,
    // so the low byte of the colour, blue, comes first.
    const std::uint32_t c = TagColour(i);
    for (const auto& [tx, ty] : tags) {
        for (int y = ty; y < ty + 32; ++y) {
            for (int x = tx; x < tx + 32; ++x) {
                std::uint8_t* p = &img[(static_cast<std::size_t>(y) * kW + x) * 4];
                p[0] = static_cast<std::uint8_t>(c);
                p[1] = static_cast<std::uint8_t>(c >> 8);
                p[2] = static_cast<std::uint8_t>(c >> 16);
            }
        }
    }
    return img;
}

void NoiseFrames::Put(int i, const std::vector<std::pair<int, int>>& tags) {
    Make(i, tags);
    PutPixels(impl_->img);
}

void NoiseFrames::PutPixels(const std::vector<std::uint8_t>& bgra) {
    ::Display* dpy = impl_->dpy;
    // XCreateImage only borrows the pixels for the put.
    auto* data = const_cast<char*>(reinterpret_cast<const char*>(bgra.data()));
    // The depth is fixed at 24, and XPutImage wants it equal to the pixmap's, so the screen's
    // default depth must be 24 too.
    XImage* im = XCreateImage(dpy, DefaultVisual(dpy, DefaultScreen(dpy)), 24, ZPixmap, 0, data, kW,
                              kH, 32, kW * 4);
    // Xlib cuts a large image into several requests; drawn straight onto the
    // screen, a capture could catch it half done. Off screen first, then one
    // copy.
    GC gc = DefaultGC(dpy, DefaultScreen(dpy));
    XPutImage(dpy, impl_->pixmap, gc, im, 0, 0, 0, 0, kW, kH);
    // XDestroyImage frees the data along with the structure; left in place, the pointer would have
    // it free the vector's memory.
    im->data = nullptr;  // ours, not Xlib's
    XDestroyImage(im);
    XCopyArea(dpy, impl_->pixmap, DefaultRootWindow(dpy), gc, 0, 0, kW, kH, 0, 0);
    // Waits until the server has carried out the copy, so that a time taken after the return is
    // that of a finished draw.
    XSync(dpy, False);
}

std::chrono::nanoseconds ProcessCPU() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return FromTimespec(ts);
}

// Counts the calling thread alone, so both readings of a difference must come from the same
// thread.
std::chrono::nanoseconds ThreadCPU() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return FromTimespec(ts);
}

Hog::Hog(int n) {
    for (int i = 0; i < n; ++i) {
        threads_.emplace_back([this] {
            // volatile keeps the compiler from dropping the additions, so the thread does real
            // work between looks at stop_.
            volatile std::uint64_t spin = 0;
            while (!stop_.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    }
}

Hog::~Hog() {
    stop_ = true;
    for (auto& t : threads_)
        t.join();
}

// Takes the option out of argv and closes the gap: "prog --hog 3 x" returns 3 and leaves "prog x"
// with argc 2. The last one given wins, a negative count becomes 0, and a final --hog with no
// value stays in argv.
int TakeHogOption(int& argc, char** argv) {
    int n = 0;
    int out = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--hog" && i + 1 < argc) {
            n = std::atoi(argv[++i]);
            continue;
        }
        if (a.starts_with("--hog=")) {
            n = std::atoi(argv[i] + 6);
            continue;
        }
        argv[out++] = argv[i];
    }
    argc = out;
    return std::max(n, 0);
}

// Every early return leaves ok_ unset, so a caller must check it before using the address.
Host::Host() {
    if (!xvfb_.ok()) return;
    setenv("DISPLAY", xvfb_.name().c_str(), 1);
    // The service's log lines go nowhere; the statistics would interleave with
    // the report.
    base::SetLogSink([](std::string_view) {});
    // No settings file: an identity of this run only.
    if (!env_.EnsureIdentity()) return;
    host::X11Display::Options o;
    o.DisplayName = xvfb_.name();
    auto display = host::X11Display::Open(o);
    if (!display) return;
    screen_ = std::make_unique<node::ScreenService>(env_);
    screen_->Display = std::move(*display);
    screen_->Open = grab::Open;
    screen_->OpenEncoder = vcodec::NewEncoder;
    // Port 0 lets the system pick a free one, so the real address has to be read before the
    // listener moves into the thread.
    auto ln = base::Listen("tcp4", "127.0.0.1:0");
    if (!ln) return;
    addr_ = (*ln)->Addr();
    serving_ = std::thread(
        [this, l = std::move(*ln)]() mutable { (void)screen_->Shell().Serve(std::move(l)); });
    ok_ = true;
}

Host::~Host() {
    // Stop comes first, as the join waits for Serve to return. If listening failed there is a
    // service but no thread, hence both checks.
    if (screen_) screen_->Stop();
    if (serving_.joinable()) serving_.join();
}

// error must be empty on entry: it is tested after the loop, and an old message would discard a
// good run. tag returns a negative number when the canvas shows no frame.
std::optional<Figures> Run(const Host& host, const Ask& ask, std::chrono::nanoseconds period,
                           const Scene& scene,
                           const std::function<int(const std::vector<std::uint8_t>&)>& tag,
                           std::chrono::nanoseconds warmUp, std::chrono::nanoseconds run,
                           std::string& error, const PacketHook& hook) {
    grabtest::XClient x(host.Display());
    auto c = base::Dial("tcp4", host.Addr(), 5s);
    if (!c) {
        error = "dial";
        return std::nullopt;
    }
    // As every viewer does: acknowledgements are tiny writes that must not
    // wait for Nagle.
    proto::TuneTCP(**c);
    auto sc = proto::ClientHandshakeVia(**c, "", "", false);
    if (!sc) {
        error = "handshake";
        return std::nullopt;
    }
    screentest::ScreenViewer v(**sc);
    if (!v.Request(base::Format(
            R"({"w":%d,"q":%d,"fps":%d,"cpu":40,"codec":"%s","ack":true,"parts":true})", kW, ask.q,
            ask.fps, ask.codec))) {
        error = "request";
        return std::nullopt;
    }
    if (!v.Header()) {
        error = "header";
        return std::nullopt;
    }

    Draws draws;
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> drawerCPU{0};
    const auto begin = Steady::now();
    // The thread uses locals by reference, so nothing may return between here and the join; the
    // loop below only breaks.
    std::thread drawer([&] {
        const auto cpu0 = ThreadCPU();
        {
            const Drawer draw = scene(x);
            auto next = Steady::now();
            for (int i = 0; !stop; ++i) {
                std::this_thread::sleep_until(next);
                // Counts from the planned time, not from now, so one slow draw does not shift the
                // schedule; late frames follow at once until it has caught up.
                next += period;
                draw(i);  // returns once the server has drawn it
                draws.Add(Steady::now());
            }
        }
        drawerCPU = (ThreadCPU() - cpu0).count();
    });

    std::vector<double> latencies;
    std::int64_t bytes = 0;
    int updates = 0, last = -1;
    const auto warm = begin + warmUp;
    std::optional<Steady::time_point> start;
    std::chrono::nanoseconds cpu0{0}, viewer0{0};
    while (Steady::now() < warm + run) {
        auto p = v.Next(5s);
        if (!p) {
            error = p.error().Message();
            break;
        }
        if (p->len == 0 || (p->type != node::kPacketWhole && p->type != node::kPacketPart &&
                            p->type != node::kPacketH264)) {
            continue;
        }
        const auto now = Steady::now();
        // The hook also sees the warm-up's packets, timed from the start of drawing.
        if (hook) hook(p->type, now - begin);
        if (now < warm) continue;
        // Measuring starts at the first picture packet after the warm-up, so that time, bytes and
        // CPU share one starting point.
        if (!start) {
            start = now;
            cpu0 = ProcessCPU();
            viewer0 = ThreadCPU();
        }
        // Added before the tag is checked, so a frame sent in several packets counts in full
        // although it makes one update.
        bytes += static_cast<std::int64_t>(p->dataLen);
        const int t = tag(v.Canvas());
        if (t < 0 || t == last) continue;
        last = t;
        auto d = draws.Find(t);
        if (!d) continue;
        ++updates;
        latencies.push_back(std::chrono::duration<double, std::milli>(now - d->second).count());
    }
    // Read before the join, so that waiting for the drawer does not count.
    const auto end = Steady::now();
    const auto cpu = ProcessCPU() - cpu0;
    const auto viewer = ThreadCPU() - viewer0;
    stop = true;
    // drawerCPU is written as the thread ends, so it is complete only after this.
    drawer.join();
    (*c)->Close();
    if (!error.empty()) return std::nullopt;

    Figures out;
    const double secs = start ? std::chrono::duration<double>(end - *start).count() : 1;
    std::sort(latencies.begin(), latencies.end());
    out.updates = updates;
    out.fps = updates / secs;
    if (!latencies.empty()) {
        // The upper median: of 10 latencies this takes the sixth, and the 90th percentile below
        // takes the last.
        out.latencyMs = latencies[latencies.size() / 2];
        out.p90Ms = latencies[latencies.size() * 9 / 10];
    }
    out.kbPerUpdate = updates > 0 ? static_cast<double>(bytes) / updates / 1024 : 0;
    // Everything the process did but the viewer and the drawer (which ran the
    // whole time; its share of the measured part is taken in proportion).
    const double total = std::chrono::duration<double>(end - begin).count();
    // With 1.2 s of drawer CPU over 12 s in all and 10 s measured, 1 s is taken off. If the
    // process less the viewer used 4 s, hostCPU is 100 * (4 - 1) / 10 = 30, in percent of one
    // core.
    const double drawerPart =
        total > 0 ? static_cast<double>(drawerCPU.load()) * 1e-9 * secs / total : 0;
    out.hostCPU = 100 * (std::chrono::duration<double>(cpu - viewer).count() - drawerPart) / secs;
    return out;
}

}  // namespace benchstream
