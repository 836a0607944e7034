// The capture on a real X server: a private Xvfb per test, a test client that
// draws on it, and the screen read back with XGetImage as the reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "grab/capturer.h"
#include "grab/native.h"
#include "support/tempdir.h"
#include "support/xclient.h"
#include "support/xvfb.h"
#include "x11/display.h"
#include "x11/monitors.h"
#include "x11/setup.h"

// Last: Xlib defines macros (Status, None) that clash with the headers above.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;
using grabtest::XClient;
using node::Rect;
using testing_support::DisplayEnv;
using testing_support::Xvfb;

constexpr auto kWait = 5s;

// A w x h region of a BGRA frame as tightly packed rows.
std::vector<std::uint8_t> Crop(std::span<const std::uint8_t> px, int stride, Rect r) {
    std::vector<std::uint8_t> out;
    for (int y = r.Top; y < r.Bottom; ++y) {
        const auto* row = px.data() + static_cast<std::size_t>(y) * stride;
        out.insert(out.end(), row + 4 * r.Left, row + 4 * r.Right);
    }
    return out;
}

// Number of pixels of a and b (same size) that differ.
std::size_t Differing(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return std::max(a.size(), b.size());
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); i += 4) {
        if (std::memcmp(&a[i], &b[i], 4) != 0) ++n;
    }
    return n;
}

// Marks which pixels of a w x h frame the rectangles cover.
struct Coverage {
    int w, h;
    std::vector<bool> px;
    Coverage(int w_, int h_) : w(w_), h(h_), px(static_cast<std::size_t>(w_) * h_) {}
    void Add(Rect r) {
        for (int y = std::max(r.Top, 0); y < std::min(r.Bottom, h); ++y) {
            for (int x = std::max(r.Left, 0); x < std::min(r.Right, w); ++x) {
                px[static_cast<std::size_t>(y) * w + x] = true;
            }
        }
    }
    bool Covers(Rect r) const {
        for (int y = r.Top; y < r.Bottom; ++y) {
            for (int x = r.Left; x < r.Right; ++x) {
                if (!px[static_cast<std::size_t>(y) * w + x]) return false;
            }
        }
        return true;
    }
};

// A private display with a test client on it and DISPLAY pointing there.
class CaptureTest : public testing::Test {
  protected:
    void Start(const std::vector<std::string>& extra = {},
               const std::string& screen = "1920x1080x24") {
        xvfb_ = std::make_unique<Xvfb>(extra, screen);
        ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
        env_ = std::make_unique<DisplayEnv>(xvfb_->name());
        client_ = std::make_unique<XClient>(xvfb_->name());
        ASSERT_TRUE(client_->ok());
    }
    void TearDown() override {
        // Capturers are closed by the tests before the server goes.
        client_.reset();
        env_.reset();
        xvfb_.reset();
    }

    // A few coloured blocks so that pictures are not uniform.
    void Paint(int w, int h) {
        client_->Fill(Rect{0, 0, w, h}, 0x204060);
        client_->Fill(Rect{10, 10, w / 2, h / 3}, 0xff0000);
        client_->Fill(Rect{w / 3, h / 2, w - 7, h - 9}, 0x00ff80);
        client_->Fill(Rect{w / 2 - 50, 5, w / 2 + 50, h - 5}, 0xffffff);
    }

    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<DisplayEnv> env_;
    std::unique_ptr<XClient> client_;
};

TEST_F(CaptureTest, FirstFrameIsWholeAtTheMonitorSizeAndEqualsTheScreen) {
    Start();
    Paint(1920, 1080);
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    auto f = (*cap)->Next(kWait);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_FALSE(f->Dirty.has_value());
    EXPECT_EQ(f->W, 1920);
    EXPECT_EQ(f->H, 1080);
    EXPECT_EQ(f->Stride, 1920 * 4);
    EXPECT_EQ(f->Format, node::PixelFormat::BGRA);
    EXPECT_EQ(f->Surface, nullptr);
    ASSERT_EQ(f->BGRA.size(), 1920u * 1080 * 4);
    EXPECT_EQ(Differing(Crop(f->BGRA, f->Stride, Rect{0, 0, 1920, 1080}),
                        client_->Get(Rect{0, 0, 1920, 1080})),
              0u);
    // Nothing changed since, so nothing more comes.
    auto again = (*cap)->Next(300ms);
    ASSERT_FALSE(again);
    EXPECT_TRUE(base::Is(again.error(), base::kTimeout));
    (*cap)->Close();
}

bool Overlap(Rect a, Rect b) {
    return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Takes frames until the rectangles drawn are covered. Every frame must come
// with a list of changed rectangles, never as a whole frame, and each of them
// must overlap something that was drawn.
void ExpectDirtyCovering(node::Capturer& cap, const std::vector<Rect>& drawn, int w, int h) {
    Coverage cov(w, h);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        bool all = true;
        for (const Rect& r : drawn)
            all = all && cov.Covers(r);
        if (all) return;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "changes never reported";
        auto f = cap.Next(1s);
        if (!f && base::Is(f.error(), base::kTimeout)) continue;
        ASSERT_TRUE(f) << f.error().Message();
        ASSERT_TRUE(f->Dirty.has_value()) << "a small change came as a whole frame";
        for (const Rect& r : *f->Dirty) {
            bool near = false;
            for (const Rect& d : drawn)
                near = near || Overlap(r, d);
            EXPECT_TRUE(near) << "unrelated change " << r.Left << "," << r.Top << "," << r.Right
                              << "," << r.Bottom;
            cov.Add(r);
        }
    }
}

TEST_F(CaptureTest, DrawnRectanglesArriveAsDirtyRectanglesWithTheScreensPixels) {
    struct Case {
        const char* name;
        std::vector<Rect> rects;
    };
    const std::vector<Case> cases = {
        {"one small", {{100, 200, 117, 213}}},
        {"three apart", {{0, 0, 5, 5}, {700, 300, 900, 420}, {1900, 1070, 1920, 1080}}},
        {"overlapping", {{50, 50, 250, 150}, {200, 100, 300, 300}}},
    };
    Start();
    Paint(1920, 1080);
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    ASSERT_TRUE((*cap)->Next(kWait));
    std::uint32_t colour = 0x123456;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Rect& r : c.rects)
            client_->Fill(r, colour += 0x0a0b0c);
        ExpectDirtyCovering(**cap, c.rects, 1920, 1080);
        // Nothing else changed, so the frame buffer is the whole screen now.
        auto f = (*cap)->Next(0ms);
        ASSERT_FALSE(f);
        ASSERT_TRUE(base::Is(f.error(), base::kTimeout));
    }
    // The buffer of the last frame is still the capturer's current picture.
    client_->Fill(Rect{1, 1, 2, 2}, 0xabcdef);
    auto f = (*cap)->Next(kWait);
    ASSERT_TRUE(f) << f.error().Message();
    node::CaptureFrame last = *f;
    for (f = (*cap)->Next(200ms); f; f = (*cap)->Next(200ms))
        last = *f;
    EXPECT_EQ(Differing(Crop(last.BGRA, last.Stride, Rect{0, 0, 1920, 1080}),
                        client_->Get(Rect{0, 0, 1920, 1080})),
              0u);
    (*cap)->Close();
}

TEST_F(CaptureTest, TimeOutZeroOrNegativeOnlyLooksForAWaitingFrame) {
    Start({}, "640x480x24");
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    ASSERT_TRUE((*cap)->Next(kWait));
    for (auto timeout : {std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5ms)}) {
        const auto t0 = std::chrono::steady_clock::now();
        auto f = (*cap)->Next(timeout);
        const auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_FALSE(f);
        EXPECT_TRUE(base::Is(f.error(), base::kTimeout));
        EXPECT_EQ(f.error().Message(), "захват: за отведённое время кадра не было");
        EXPECT_LT(took, 500ms) << "a zero time-out waited";
    }
    // A frame that is already waiting is handed out without waiting.
    client_->Fill(Rect{10, 10, 20, 20}, 0xff00ff);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    base::Result<node::CaptureFrame> f = base::Fail(node::ErrCaptureTimeout());
    while (!f && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        f = (*cap)->Next(0ms);
    }
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->Dirty.has_value());
    Coverage cov(640, 480);
    for (const Rect& r : *f->Dirty)
        cov.Add(r);
    EXPECT_TRUE(cov.Covers(Rect{10, 10, 20, 20}));
    (*cap)->Close();
}

// Squares two pixels wide, far enough apart that the server keeps each as a
// rectangle of its own.
std::vector<Rect> Squares(int n) {
    std::vector<Rect> out;
    for (int i = 0; i < n; ++i) {
        const int x = 4 + (i % 40) * 12, y = 4 + (i / 40) * 12;
        out.push_back(Rect{x, y, x + 2, y + 2});
    }
    return out;
}

TEST_F(CaptureTest, MoreChangesThanTheLimitGiveOneWholeFrame) {
    struct Case {
        int squares;
        int count;  // what the native layer reports
    };
    const Case cases[] = {{200, 200}, {256, 256}, {257, -1}, {300, -1}};
    Start({}, "640x480x24");
    auto opened = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
    ASSERT_TRUE(opened) << opened.error().message;
    const int w = opened->w, h = opened->h;
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(w) * h * 4);
    std::vector<std::int32_t> rects(4 * grab::zmCaptureMaxRects());
    auto first = grab::zmCaptureNext(*opened->handle, 5000, buf, w, h, false, rects);
    ASSERT_TRUE(first && first->frame);
    EXPECT_EQ(first->count, -1);
    std::uint32_t colour = 0x010203;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.squares);
        // All squares land in the damage before the capture can look.
        client_->Grab();
        for (const Rect& r : Squares(c.squares))
            client_->Fill(r, colour += 0x030201, false);
        client_->Ungrab();
        auto next = grab::zmCaptureNext(*opened->handle, 5000, buf, w, h, false, rects);
        ASSERT_TRUE(next) << next.error();
        ASSERT_TRUE(next->frame);
        EXPECT_EQ(next->count, c.count);
        EXPECT_EQ(Differing(Crop(buf, w * 4, Rect{0, 0, w, h}), client_->Get(Rect{0, 0, w, h})),
                  0u);
    }
}

// The reference for scaled frames: each pixel the exact mean of the source
// area it covers, computed in floating point.
std::vector<std::uint8_t> AreaScale(const std::vector<std::uint8_t>& src, int sw, int sh, int dw,
                                    int dh) {
    auto weights = [](int s, int d, int i) {
        std::vector<std::pair<int, double>> out;
        const double lo = static_cast<double>(i) * s / d, hi = static_cast<double>(i + 1) * s / d;
        for (int j = static_cast<int>(lo); j < s && j < hi; ++j) {
            const double o = std::min<double>(hi, j + 1) - std::max<double>(lo, j);
            if (o > 0) out.push_back({j, o / (hi - lo)});
        }
        return out;
    };
    std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
    for (int y = 0; y < dh; ++y) {
        const auto wy = weights(sh, dh, y);
        for (int x = 0; x < dw; ++x) {
            const auto wx = weights(sw, dw, x);
            for (int c = 0; c < 3; ++c) {
                double v = 0;
                for (auto [j, a] : wy) {
                    for (auto [i, b] : wx)
                        v += a * b * src[(static_cast<std::size_t>(j) * sw + i) * 4 + c];
                }
                out[(static_cast<std::size_t>(y) * dw + x) * 4 + c] =
                    static_cast<std::uint8_t>(v + 0.5);
            }
            out[(static_cast<std::size_t>(y) * dw + x) * 4 + 3] = 255;
        }
    }
    return out;
}

int MaxDelta(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    if (a.size() != b.size()) return 256;
    int m = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        m = std::max(m, std::abs(int{a[i]} - int{b[i]}));
    return m;
}

// Vertical stripes of many widths and colours: every scaling step mixes
// different neighbours.
void Stripes(XClient& c, int w, int h) {
    std::uint32_t colour = 0x3060f0;
    for (int x = 0, step = 1; x < w; x += step, step = step % 23 + 3) {
        c.Fill(Rect{x, 0, std::min(x + step, w), h}, colour = colour * 1103515245u + 12345u, false);
    }
    c.Fill(Rect{w / 5, h / 4, w / 2, h / 2}, 0xffffff, false);
    c.Fill(Rect{0, h - h / 7, w, h}, 0x000000);
}

TEST_F(CaptureTest, ScaledCaptureKeepsThePicture) {
    struct Case {
        int w, h;
    };
    const Case cases[] = {{320, 240}, {427, 311}, {800, 600}, {1000, 700}};
    Start({}, "640x480x24");
    Stripes(*client_, 640, 480);
    const auto screen = client_->Get(Rect{0, 0, 640, 480});
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        node::CaptureOptions o;
        o.W = c.w;
        o.H = c.h;
        auto cap = grab::Open(o);
        ASSERT_TRUE(cap) << cap.error().Message();
        auto f = (*cap)->Next(kWait);
        ASSERT_TRUE(f) << f.error().Message();
        ASSERT_EQ(f->W, c.w);
        ASSERT_EQ(f->H, c.h);
        EXPECT_FALSE(f->Dirty.has_value());
        EXPECT_LE(MaxDelta(Crop(f->BGRA, f->Stride, Rect{0, 0, c.w, c.h}),
                           AreaScale(screen, 640, 480, c.w, c.h)),
                  2);

        // A change comes as rectangles in frame pixels, and the picture after
        // copying only them is still the scaled screen.
        client_->Fill(Rect{333, 111, 391, 170}, 0x00ffff);
        const Rect scaled{333 * c.w / 640, 111 * c.h / 480, (391 * c.w + 639) / 640,
                          (170 * c.h + 479) / 480};
        ExpectDirtyCovering(**cap, {scaled}, c.w, c.h);
        // f->BGRA is the capturer's own buffer, which every Next refreshes.
        EXPECT_LE(MaxDelta(Crop(f->BGRA, f->Stride, Rect{0, 0, c.w, c.h}),
                           AreaScale(client_->Get(Rect{0, 0, 640, 480}), 640, 480, c.w, c.h)),
                  2);
        (*cap)->Close();
        Stripes(*client_, 640, 480);
    }
}

TEST_F(CaptureTest, TwoMonitorsEachCaptureTheirOwnArea) {
    Start();
    // Made right first, so RandR lists it first; display order is by left edge.
    client_->SetMonitors({{"RIGHT", 960, 0, 960, 1080, false}, {"LEFT", 0, 0, 960, 1080, true}});
    client_->Fill(Rect{0, 0, 960, 1080}, 0x800000);
    client_->Fill(Rect{960, 0, 1920, 1080}, 0x000080);
    client_->Fill(Rect{900, 500, 1020, 560}, 0xffff00);  // across the seam

    const auto mons = x11::X11Monitors(client_->dpy());
    ASSERT_EQ(mons.size(), 2u);
    ASSERT_EQ(mons[0].Name, "RIGHT");
    ASSERT_EQ(mons[1].Name, "LEFT");

    const Rect areas[] = {{0, 0, 960, 1080}, {960, 0, 1920, 1080}};
    std::unique_ptr<node::Capturer> caps[2];
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        node::CaptureOptions o;
        o.Display = i;
        auto cap = grab::Open(o);
        ASSERT_TRUE(cap) << cap.error().Message();
        caps[i] = std::move(*cap);
        auto f = caps[i]->Next(kWait);
        ASSERT_TRUE(f) << f.error().Message();
        ASSERT_EQ(f->W, 960);
        ASSERT_EQ(f->H, 1080);
        EXPECT_EQ(
            Differing(Crop(f->BGRA, f->Stride, Rect{0, 0, 960, 1080}), client_->Get(areas[i])), 0u);
    }

    // A change on the right monitor reaches only its capture, in its pixels.
    client_->Fill(Rect{1500, 40, 1540, 90}, 0x00ff00);
    ExpectDirtyCovering(*caps[1], {Rect{540, 40, 580, 90}}, 960, 1080);
    auto left = caps[0]->Next(300ms);
    ASSERT_FALSE(left);
    EXPECT_TRUE(base::Is(left.error(), base::kTimeout));

    node::CaptureOptions o;
    o.Display = 2;
    auto none = grab::Open(o);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "захват: монитора 2 нет, их всего 2");
    EXPECT_FALSE(base::Is(none.error(), node::kNoCapturePermission));
    for (auto& c : caps)
        c->Close();
}

TEST_F(CaptureTest, MonitorReachingPastTheScreenStopsTheCaptureWithAMessage) {
    Start({}, "640x480x24");
    client_->SetMonitors({{"WIDE", 320, 0, 640, 480, false}});
    node::CaptureOptions o;
    o.Display = 1;  // after the screen's own monitor, which starts further left
    auto cap = grab::Open(o);
    ASSERT_TRUE(cap) << cap.error().Message();
    for (int i = 0; i < 2; ++i) {
        auto f = (*cap)->Next(kWait);
        ASSERT_FALSE(f);
        EXPECT_TRUE(
            f.error().Message().starts_with("захват: поток захвата остановлен: XShmGetImage: "))
            << f.error().Message();
    }
    (*cap)->Close();
}

// Xlib's own handlers would end the process when the server goes away; the
// capture ends with an error instead.
TEST_F(CaptureTest, ServerGoneStopsTheCaptureWithAnError) {
    Start();
    client_.reset();  // the test's own connection would still die with the server
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    ASSERT_TRUE((*cap)->Next(kWait));
    xvfb_.reset();
    std::optional<base::Error> stopped;
    for (int i = 0; i < 50 && !stopped; ++i) {
        auto f = (*cap)->Next(kWait);
        if (!f && !base::Is(f.error(), base::kTimeout)) stopped = f.error();
    }
    ASSERT_TRUE(stopped);
    EXPECT_EQ(stopped->Message(), "захват: поток захвата остановлен: X-сервер пропал");
    (*cap)->Close();
}

TEST_F(CaptureTest, PointerIsDrawnInOnlyWhenAsked) {
    Start({}, "640x480x24");
    client_->Fill(Rect{0, 0, 640, 480}, 0x808080);
    client_->Warp(100, 100);
    const Rect around{80, 80, 130, 130};
    std::unique_ptr<node::Capturer> caps[2];
    for (bool cursor : {false, true}) {
        SCOPED_TRACE(cursor);
        node::CaptureOptions o;
        o.DrawCursor = cursor;
        auto cap = grab::Open(o);
        ASSERT_TRUE(cap) << cap.error().Message();
        auto f = (*cap)->Next(kWait);
        ASSERT_TRUE(f) << f.error().Message();
        const auto got = Crop(f->BGRA, f->Stride, around);
        if (cursor) {
            EXPECT_GT(Differing(got, client_->Get(around)), 20u) << "no pointer in the picture";
        } else {
            EXPECT_EQ(Differing(got, client_->Get(around)), 0u);
        }
        caps[cursor] = std::move(*cap);
    }

    // Moving the pointer changes where it was and where it is now.
    client_->Warp(400, 300);
    ExpectDirtyCovering(*caps[1], {Rect{100, 100, 102, 102}, Rect{400, 300, 402, 302}}, 640, 480);
    auto still = caps[0]->Next(300ms);
    ASSERT_FALSE(still) << "a pointer move reached the capture without the pointer";
    caps[1]->Close();
    caps[0]->Close();
}

TEST_F(CaptureTest, WithoutSharedMemoryFramesComeThroughXGetImage) {
    Start({"-extension", "MIT-SHM"}, "640x480x24");
    Paint(640, 480);
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    auto f = (*cap)->Next(kWait);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(Differing(Crop(f->BGRA, f->Stride, Rect{0, 0, 640, 480}),
                        client_->Get(Rect{0, 0, 640, 480})),
              0u);
    client_->Fill(Rect{30, 40, 50, 60}, 0x00ff00);
    ExpectDirtyCovering(**cap, {Rect{30, 40, 50, 60}}, 640, 480);
    EXPECT_EQ(Differing(Crop(f->BGRA, f->Stride, Rect{0, 0, 640, 480}),
                        client_->Get(Rect{0, 0, 640, 480})),
              0u);
    (*cap)->Close();
}

// (Xvfb started without XFIXES aborts when a client disconnects, so only the
// missing DAMAGE is tried.)
TEST_F(CaptureTest, DisplayWithoutDamageMeansNoPermission) {
    Start({"-extension", "DAMAGE"}, "320x240x24");
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_FALSE(cap);
    EXPECT_TRUE(base::Is(cap.error(), node::kNoCapturePermission));
    EXPECT_EQ(cap.error().Message(),
              "захват: нет разрешения на запись экрана: экранов не видно — у дисплея X11 нет "
              "расширения DAMAGE");
    auto native = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
    ASSERT_FALSE(native);
    EXPECT_TRUE(native.error().denied);
}

TEST_F(CaptureTest, ScreenWithoutThirtyTwoBitPixelsIsRefused) {
    Start({}, "320x240x16");
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_FALSE(cap);
    EXPECT_EQ(cap.error().Message(),
              "захват: формат пикселей экрана не поддерживается: глубина 16, 16 бит на пиксель");
    EXPECT_FALSE(base::Is(cap.error(), node::kNoCapturePermission));
}

TEST(CaptureNoDisplay, OpenReportsNoPermission) {
    struct Case {
        std::optional<std::string> display;
        std::string native;
    };
    const Case cases[] = {
        {std::nullopt, "экранов не видно — переменная DISPLAY не задана"},
        {"", "экранов не видно — переменная DISPLAY не задана"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.native);
        DisplayEnv env(c.display);
        auto cap = grab::Open(node::CaptureOptions{});
        ASSERT_FALSE(cap);
        EXPECT_TRUE(base::Is(cap.error(), node::kNoCapturePermission));
        EXPECT_EQ(cap.error().Message(), "захват: нет разрешения на запись экрана: " + c.native);
        auto native = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
        ASSERT_FALSE(native);
        EXPECT_TRUE(native.error().denied);
    }
}

// A display that does not take the connection is not a missing permission:
// the stream must say which display turned it away.
TEST(CaptureNoDisplay, ADisplayThatDoesNotAnswerIsItsOwnError) {
    // A display number nothing listens on: Xvfb picks free numbers from 0, so
    // this one stays free.
    DisplayEnv env(":65000");
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_FALSE(cap);
    EXPECT_FALSE(base::Is(cap.error(), node::kNoCapturePermission));
    EXPECT_EQ(cap.error().Message(), "захват: X-дисплей «:65000» не принимает новых клиентов");
    auto native = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
    ASSERT_FALSE(native);
    EXPECT_FALSE(native.error().denied);
}

TEST_F(CaptureTest, AFullDisplayIsItsOwnErrorAndCaptureOpensOnceASlotIsFree) {
    Start({"-maxclients", "64"});
    struct Closer {
        void operator()(Display* d) const { XCloseDisplay(d); }
    };
    std::vector<std::unique_ptr<Display, Closer>> hogs;
    for (int i = 0; i < 64; ++i) {
        Display* d = XOpenDisplay(xvfb_->name().c_str());
        if (d == nullptr) break;
        hogs.emplace_back(d);
    }
    ASSERT_LT(hogs.size(), 64u) << "the server took more clients than its limit";

    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_FALSE(cap);
    EXPECT_FALSE(base::Is(cap.error(), node::kNoCapturePermission));
    EXPECT_EQ(cap.error().Message(),
              "захват: X-дисплей «" + xvfb_->name() + "» не принимает новых клиентов");

    // The server notices the closed connection in its own time.
    hogs.pop_back();
    for (int i = 0; i < 100; ++i) {
        cap = grab::Open(node::CaptureOptions{});
        if (cap) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(cap) << cap.error().Message();
    EXPECT_TRUE((*cap)->Next(kWait));
    (*cap)->Close();
}

// A display whose access control turns the host away is a missing
// permission the person at the host can grant (xauth, xhost); once granted,
// the capture opens.
TEST(CaptureRefused, ADisplayThatRefusesAccessIsAMissingPermissionUntilGranted) {
    testing_support::TempDir dir;
    const std::string cookie = "0123456789abcdef";
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "server", cookie));
    ASSERT_TRUE(testing_support::WriteCookieFile(dir / "granted", cookie));
    Xvfb xvfb({"-auth", dir / "server"});
    ASSERT_TRUE(xvfb.ok());
    DisplayEnv env(xvfb.name());

    struct Case {
        std::optional<std::string> xauthority;
        bool opens;
    };
    const Case cases[] = {
        {dir / "missing", false},  // no cookie at all
        {std::nullopt, false},     // ~/.Xauthority of the test's HOME: none
        {dir / "granted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xauthority.value_or("unset"));
        testing_support::EnvVar xa("XAUTHORITY", c.xauthority);
        auto cap = grab::Open(node::CaptureOptions{});
        if (c.opens) {
            ASSERT_TRUE(cap) << cap.error().Message();
            (*cap)->Close();
            continue;
        }
        ASSERT_FALSE(cap);
        EXPECT_TRUE(base::Is(cap.error(), node::kNoCapturePermission)) << cap.error().Message();
        EXPECT_TRUE(cap.error().Message().starts_with(
            "захват: нет разрешения на запись экрана: X-дисплей «" + xvfb.name() +
            "» не пускает эту программу ("))
            << cap.error().Message();
    }

    // The reason the server gives this program, which holds no cookie here
    // (XAUTHORITY unset, none in the test's HOME), as the capture reads it:
    // none from a server that lets everyone in, or from names that are not
    // local displays.
    const auto reason = x11::SetupRefusal(xvfb.name());
    ASSERT_TRUE(reason);
    EXPECT_NE(reason->find("uthoriz"), std::string::npos) << *reason;
    EXPECT_EQ(x11::SetupRefusal("unix" + xvfb.name() + ".0"), reason);
    Xvfb open;
    ASSERT_TRUE(open.ok());
    const std::string notLocal[] = {open.name(), ":65000", "", ":", ":x1", "otherhost:0", "::1"};
    for (const std::string& name : notLocal) {
        EXPECT_FALSE(x11::SetupRefusal(name)) << name;
    }
}

TEST(CaptureNoDisplay, WrongOptionsFailBeforeLookingForADisplay) {
    struct Case {
        node::CaptureOptions o;
        const char* message;
    };
    node::CaptureOptions all;
    all.Display = -1;
    node::CaptureOptions badW;
    badW.W = -1;
    node::CaptureOptions badH;
    badH.W = 10;
    badH.H = -3;
    const Case cases[] = {
        {all, "захват: склейка всех мониторов на Linux ещё не сделана"},
        {badW, "захват: неверный размер кадра -1x0"},
        {badH, "захват: неверный размер кадра 10x-3"},
    };
    DisplayEnv env(std::nullopt);
    for (const Case& c : cases) {
        auto cap = grab::Open(c.o);
        ASSERT_FALSE(cap);
        EXPECT_EQ(cap.error().Message(), c.message);
        EXPECT_FALSE(base::Is(cap.error(), node::kNoCapturePermission));
    }
}

TEST_F(CaptureTest, SurfaceLayoutIsUnavailableAndTheCaptureStaysInBGRA) {
    Start({}, "320x240x24");
    const std::string unavailable =
        "раскладка 420v на X11 недоступна: кадры отдаются только копией в BGRA";
    node::CaptureOptions nv12;
    nv12.Format = node::PixelFormat::NV12;
    auto none = grab::Open(nv12);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Message(), "захват: " + unavailable);
    EXPECT_FALSE(base::Is(none.error(), node::kNoCapturePermission));

    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    auto* sw = dynamic_cast<node::FormatSwitcher*>(cap->get());
    ASSERT_NE(sw, nullptr);
    EXPECT_TRUE(sw->SetFormat(node::PixelFormat::BGRA));
    auto failed = sw->SetFormat(node::PixelFormat::NV12);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Message(), "захват: " + unavailable);
    auto f = (*cap)->Next(kWait);
    ASSERT_TRUE(f) << f.error().Message();
    EXPECT_EQ(f->Format, node::PixelFormat::BGRA);
    EXPECT_EQ(f->BGRA.size(), 320u * 240 * 4);

    // The native layer refuses surface mode too, without losing the frame.
    auto opened = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
    ASSERT_TRUE(opened) << opened.error().message;
    std::vector<std::int32_t> rects(4 * grab::zmCaptureMaxRects());
    auto surface = grab::zmCaptureNext(*opened->handle, 1000, {}, 320, 240, true, rects);
    ASSERT_FALSE(surface);
    EXPECT_EQ(surface.error(), unavailable);
    std::vector<std::uint8_t> buf(320 * 240 * 4);
    auto copied = grab::zmCaptureNext(*opened->handle, 5000, buf, 320, 240, false, rects);
    ASSERT_TRUE(copied && copied->frame);
    EXPECT_EQ(copied->count, -1);
    (*cap)->Close();
}

TEST_F(CaptureTest, ClosedCapturerRefusesEverything) {
    Start({}, "320x240x24");
    auto cap = grab::Open(node::CaptureOptions{});
    ASSERT_TRUE(cap) << cap.error().Message();
    (*cap)->Close();
    (*cap)->Close();
    auto f = (*cap)->Next(10ms);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().Message(), "захват: уже закрыт");
    EXPECT_TRUE(base::Is(f.error(), base::kClosed));
    auto* sw = dynamic_cast<node::FormatSwitcher*>(cap->get());
    ASSERT_NE(sw, nullptr);
    auto set = sw->SetFormat(node::PixelFormat::NV12);
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().Message(), "захват: уже закрыт");
}

TEST_F(CaptureTest, ReconfiguredSizeGivesAWholeFrameAndRefusesTheOldSize) {
    Start({}, "640x480x24");
    Stripes(*client_, 640, 480);
    auto opened = grab::zmCaptureOpen(0, 0, 0, 60, false, false);
    ASSERT_TRUE(opened) << opened.error().message;
    ASSERT_EQ(opened->w, 640);
    ASSERT_EQ(opened->h, 480);
    grab::ZMCapture& h = *opened->handle;
    std::vector<std::int32_t> rects(4 * grab::zmCaptureMaxRects());
    std::vector<std::uint8_t> big(640 * 480 * 4), small(320 * 240 * 4);
    auto first = grab::zmCaptureNext(h, 5000, big, 640, 480, false, rects);
    ASSERT_TRUE(first && first->frame);

    auto nv12 = grab::zmCaptureApply(h, 320, 240, true);
    ASSERT_FALSE(nv12);
    EXPECT_EQ(nv12.error(),
              "раскладка 420v на X11 недоступна: кадры отдаются только копией в BGRA");
    ASSERT_TRUE(grab::zmCaptureApply(h, 320, 240, false));

    // A taker still asking for the old size meets a frame of the new one.
    auto old = grab::zmCaptureNext(h, 5000, big, 640, 480, false, rects);
    ASSERT_FALSE(old);
    EXPECT_EQ(old.error(),
              "поток перенастроен на 320x240/BGRA, а кадр ждут 640x480/BGRA — смена настройки не "
              "завершилась");

    // That frame is gone; the next one of the new size is still whole.
    client_->Fill(Rect{5, 5, 9, 9}, 0xff0000);
    auto next = grab::zmCaptureNext(h, 5000, small, 320, 240, false, rects);
    ASSERT_TRUE(next) << next.error();
    ASSERT_TRUE(next->frame);
    EXPECT_EQ(next->count, -1);
    EXPECT_LE(MaxDelta(small, AreaScale(client_->Get(Rect{0, 0, 640, 480}), 640, 480, 320, 240)),
              2);
}

TEST_F(CaptureTest, FrameRateIsCappedAtTheAskedRate) {
    Start({}, "320x240x24");
    node::CaptureOptions o;
    o.FPS = 4;
    constexpr auto kInterval = 250ms;
    // The capture's pacing starts after this moment, and the test receives
    // each frame no earlier than the capture made it, however late the test
    // thread runs: so these bounds hold on any machine.
    const auto opened = std::chrono::steady_clock::now();
    auto cap = grab::Open(o);
    ASSERT_TRUE(cap) << cap.error().Message();
    ASSERT_TRUE((*cap)->Next(kWait));
    // Changes made right after each frame: the first may come out of the
    // reserve, but never within half an interval of the one before; from
    // then on one per interval.
    for (int i = 1; i <= 6; ++i) {
        client_->Fill(Rect{i, 0, i + 1, 1}, 0x010101 * (i + 7));
        auto f = (*cap)->Next(kWait);
        ASSERT_TRUE(f) << f.error().Message();
        const auto earliest =
            std::max<std::chrono::nanoseconds>(i * kInterval / 2, (i - 1) * kInterval);
        EXPECT_GE(std::chrono::steady_clock::now() - opened, earliest) << "frame " << i;
    }
    (*cap)->Close();
}

}  // namespace
