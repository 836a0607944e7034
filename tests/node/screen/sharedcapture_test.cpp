// Captures shared between streams, over the fake screen: one back-end capture
// per set of options, each view with its own picture and its own changes.
#include "node/screen/sharedcapture.h"

#include <gtest/gtest.h>

#include "node/screen/screenfakes.h"

namespace {

using namespace std::chrono_literals;
using node::Rect;
using screentest::FakeScreen;

// A ceiling for waits that are expected to end in a frame or an error, so a slow machine does not
// fail the test. Where nothing is expected, the tests pass 0 to 20 ms instead, since those waits
// run to their end.
constexpr auto kWait = 5s;

node::CaptureOptions Options(int w, int h) {
    node::CaptureOptions o;
    o.W = w;
    o.H = h;
    o.FPS = 30;
    return o;
}

// A failed open is recorded as a non-fatal failure and comes back as null, so a caller that goes
// on must either assert the pointer or be sure of it. The message operand is evaluated only when
// the expectation fails, so c.error() is not touched on success.
std::unique_ptr<node::Capturer> Open(const node::CaptureOpener& open,
                                     const node::CaptureOptions& o) {
    auto c = open(o);
    EXPECT_TRUE(c) << c.error().Message();
    return c ? std::move(*c) : nullptr;
}

// Every pixel of r is covered by one of the rectangles.
bool Covered(const std::vector<Rect>& rects, Rect r) {
    // Edges are half-open, as in Rect: {4, 4, 20, 12} is 16 by 8 pixels. Testing pixel by pixel
    // lets several rectangles cover r together, where no single one holds it whole. An empty r
    // counts as covered.
    for (int y = r.Top; y < r.Bottom; ++y) {
        for (int x = r.Left; x < r.Right; ++x) {
            const bool in = std::ranges::any_of(rects, [x, y](const Rect& d) {
                return x >= d.Left && x < d.Right && y >= d.Top && y < d.Bottom;
            });
            if (!in) return false;
        }
    }
    return true;
}

TEST(SharedCapture, ViewsShareOneCaptureAndEachGetsWhatChangedSinceItsOwnFrame) {
    // Declared first and so destroyed last, after the opener and the views that work with it.
    FakeScreen screen;
    const node::CaptureOpener share = node::ShareCaptures(screen.Opener());
    auto a = Open(share, Options(64, 48));
    auto b = Open(share, Options(64, 48));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(screen.Opened().size(), 1u);

    for (auto* v : {a.get(), b.get()}) {
        auto f = v->Next(kWait);
        ASSERT_TRUE(f) << f.error().Message();
        // No list at all means the whole picture is new, which differs from a list that is
        // present.
        EXPECT_FALSE(f->Dirty) << "a view starts with a whole frame";
        EXPECT_EQ(f->W, 64);
        EXPECT_EQ(f->Stride, 64 * 4);
        EXPECT_TRUE(std::ranges::equal(f->BGRA, screen.Pixels()));
    }

    // The two rectangles lie apart, with columns 16 to 31 between them, so the exact lists below
    // show what each view had pending.
    const Rect r1{0, 0, 16, 16}, r2{32, 16, 48, 40};
    screen.Paint(r1, 255, 0, 0);
    auto f = a->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Dirty, std::vector<Rect>{r1});
    screen.Paint(r2, 0, 255, 0);
    f = a->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Dirty, std::vector<Rect>{r2});
    EXPECT_TRUE(std::ranges::equal(f->BGRA, screen.Pixels()));

    // b did not look in between: it gets both changes at once.
    f = b->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Dirty, (std::vector<Rect>{r1, r2}));
    EXPECT_TRUE(std::ranges::equal(f->BGRA, screen.Pixels()));
    // Taking a frame uses up the changes pending for that view, so with no new paint this wait
    // runs out.
    EXPECT_FALSE(b->Next(20ms)) << "nothing new since";

    // A late joiner starts whole from the shared picture, without a new open.
    auto c = Open(share, Options(64, 48));
    f = c->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->Dirty);
    EXPECT_TRUE(std::ranges::equal(f->BGRA, screen.Pixels()));
    EXPECT_EQ(screen.Opened().size(), 1u);

    // The last view to close closes the back-end; then it opens afresh.
    a->Close();
    // One view leaves through Close and one through its destructor. Both must give up their hold,
    // yet the back-end stays open while c has its own.
    b.reset();
    EXPECT_EQ(screen.Closed(), 0);
    c->Close();
    EXPECT_EQ(screen.Closed(), 1);
    EXPECT_FALSE(c->Next(0ms));
    EXPECT_TRUE(base::Is(c->Next(0ms).error(), base::kClosed));
    auto d = Open(share, Options(64, 48));
    // Same options as before, but the closed capture must not be found again.
    EXPECT_EQ(screen.Opened().size(), 2u);
    ASSERT_TRUE(d->Next(kWait));
}

TEST(SharedCapture, OptionsTheBackEndWorksWithKeepCapturesApart) {
    FakeScreen screen;
    const node::CaptureOpener share = node::ShareCaptures(screen.Opener());
    node::CaptureOptions cursor = Options(64, 48);
    cursor.DrawCursor = true;
    node::CaptureOptions fps = Options(64, 48);
    fps.FPS = 5;
    node::CaptureOptions other = Options(64, 48);
    other.Display = 1;
    std::vector<std::unique_ptr<node::Capturer>> views;
    for (const auto& o : {Options(64, 48), Options(64, 48), cursor, fps, other, cursor}) {
        views.push_back(Open(share, o));
    }
    // Six views, four distinct sets: plain twice, cursor twice, the lower rate and the other
    // display.
    EXPECT_EQ(screen.Opened().size(), 4u);

    // Switching layout moves the view to the capture of its new options, and
    // its next frame is whole.
    auto* sw = dynamic_cast<node::FormatSwitcher*>(views[0].get());
    ASSERT_NE(sw, nullptr);
    // The first frame is whole anyway, so it is taken here; the whole frame at the end then comes
    // from the switch.
    ASSERT_TRUE(views[0]->Next(kWait));
    ASSERT_TRUE(sw->SetFormat(node::PixelFormat::NV12));
    EXPECT_EQ(screen.Opened().size(), 5u);
    EXPECT_EQ(screen.Opened().back().Format, node::PixelFormat::NV12);
    ASSERT_TRUE(sw->SetFormat(node::PixelFormat::BGRA));
    EXPECT_EQ(screen.Opened().size(), 5u) << "back to the capture view 1 still holds";
    auto f = views[0]->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->Dirty);
}

TEST(SharedCapture, ASlowViewGetsEveryChangeInBoundedRectangles) {
    FakeScreen screen;
    const node::CaptureOpener share = node::ShareCaptures(screen.Opener());
    auto fast = Open(share, Options(640, 480));
    auto slow = Open(share, Options(640, 480));
    ASSERT_TRUE(fast->Next(kWait));
    ASSERT_TRUE(slow->Next(kWait));

    std::vector<Rect> painted;
    for (int i = 0; i < 40; ++i) {
        // Forty 16x8 rectangles, one in each 80x96 cell of an 8 by 5 grid, so none touch. The
        // last, i = 39, is {564, 388, 580, 396}, still inside 640x480.
        const Rect r{(i % 8) * 80 + 4, (i / 8) * 96 + 4, (i % 8) * 80 + 20, (i / 8) * 96 + 12};
        painted.push_back(r);
        screen.Paint(r, static_cast<std::uint8_t>(i * 6), 90, 200);
        ASSERT_TRUE(fast->Next(kWait));  // the fast view keeps up, frame by frame
    }
    auto f = slow->Next(kWait);
    ASSERT_TRUE(f);
    EXPECT_TRUE(std::ranges::equal(f->BGRA, screen.Pixels()));
    // Either answer is right: a whole frame, or a list. Since 24 is fewer than the 40 painted, a
    // list must have merged some, and it may cover more than was painted but never less.
    if (f->Dirty) {
        EXPECT_LE(f->Dirty->size(), 24u);
        for (const Rect& r : painted)
            EXPECT_TRUE(Covered(*f->Dirty, r));
    }
}

TEST(SharedCapture, ABackEndFailureReachesEveryViewAndTheNextOpenStartsAgain) {
    FakeScreen screen;
    const node::CaptureOpener share = node::ShareCaptures(screen.Opener());
    auto a = Open(share, Options(64, 48));
    auto b = Open(share, Options(64, 48));
    ASSERT_TRUE(a->Next(kWait));
    ASSERT_TRUE(b->Next(kWait));
    // Running out of time is reported as its own kind of error and does not end the view.
    auto t = a->Next(10ms);
    ASSERT_FALSE(t);
    EXPECT_TRUE(base::Is(t.error(), base::kTimeout));

    screen.Fail(base::Error("захват: сервер пропал"));
    for (auto* v : {a.get(), b.get()}) {
        auto f = v->Next(kWait);
        ASSERT_FALSE(f);
        EXPECT_EQ(f.error().Message(), "захват: сервер пропал");
    }
    // Views a and b still exist with these same options, so a second open shows that a failed
    // capture is not joined.
    auto c = Open(share, Options(64, 48));
    EXPECT_EQ(screen.Opened().size(), 2u);
    ASSERT_TRUE(c->Next(kWait));

    screen.FailOpen(base::Error("захват: не открылся"));
    // Options no live capture has, so the opener must be called. It is called directly because
    // Open would record the expected failure as a test failure.
    auto d = share(Options(32, 32));
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error().Message(), "захват: не открылся");
}

}  // namespace
