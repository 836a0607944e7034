// GoogleTest before Xlib, whose macros (None, Status) clash with it.
#include <gtest/gtest.h>

#include "base/format.h"
#include "host/x11display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/scrnsaver.h>

#include <optional>
#include <thread>

#include "host/cursorkind.h"
#include "host/xtool.h"
#include "host/xwatch.h"
#include "support/tempdir.h"
#include "support/xvfb.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Xvfb;

// Null after a failure, which is already recorded here; a caller must check the pointer before
// using it.
std::unique_ptr<host::X11Display> openDisplay(const std::string& name) {
    auto d = host::X11Display::Open({.DisplayName = name});
    EXPECT_TRUE(d) << (d ? "" : d.error().Message());
    return d ? std::move(*d) : nullptr;
}

// x1 and y1 lie one past the last pixel, so 1000 to 1920 is 920 pixels wide.
node::Monitor mon(const char* name, int x0, int y0, int x1, int y1, bool primary = false) {
    return {.Bounds = {x0, y0, x1, y1}, .Name = name, .Primary = primary, .Scale = 1};
}

// The order of the list matters as well as its content, because viewers choose a monitor by index:
// the primary comes first wherever it stands, and monitors with the same left edge go from top to
// bottom.
TEST(X11Display, MonitorsAndPointsInThem) {
    struct Layout {
        const char* what;
        // The arguments of xrandr --setmonitor: a name, where "*" marks the primary, then a
        // geometry and an output or "none". "920/240x1080/280+1000+0" is 920 pixels (240 mm) by
        // 1080 pixels (280 mm) at x 1000, so its right edge is 1920.
        std::vector<std::vector<std::string>> setmonitors;
        std::vector<node::Monitor> want;
    } layouts[] = {
        {"one screen, as Xvfb starts", {}, {mon("screen", 0, 0, 1920, 1080)}},
        {"primary on the left",
         {{"*A", "1000/260x700/190+0+0", "screen"}, {"B", "920/240x1080/280+1000+0", "none"}},
         {mon("A", 0, 0, 1000, 700, true), mon("B", 1000, 0, 1920, 1080)}},
        {"primary first although it is on the right",
         {{"L", "960/250x1080/280+0+0", "none"}, {"*R", "960/250x1080/280+960+0", "screen"}},
         {mon("R", 960, 0, 1920, 1080, true), mon("L", 0, 0, 960, 1080)}},
        {"same left edge: the higher one first",
         {{"*P", "960/250x1080/280+0+0", "screen"},
          {"Low", "960/250x540/140+960+540", "none"},
          {"High", "960/250x540/140+960+0", "none"}},
         {mon("P", 0, 0, 960, 1080, true), mon("High", 960, 0, 1920, 540),
          mon("Low", 960, 540, 1920, 1080)}},
    };
    struct Fraction {
        double fx, fy;
    } fractions[] = {{0, 0}, {0.5, 0.5}, {1, 1}, {0.25, 0.75}};
    for (const Layout& l : layouts) {
        SCOPED_TRACE(l.what);
        // A new server for each layout, so that no monitor of the one before is left over.
        Xvfb server;
        ASSERT_TRUE(server.ok());
        for (const auto& m : l.setmonitors) {
            ASSERT_EQ(
                hosttest::RunXTool(server.name(), {"xrandr", "--setmonitor", m[0], m[1], m[2]}), 0);
        }
        auto d = openDisplay(server.name());
        ASSERT_TRUE(d);
        const auto got = d->Monitors();
        EXPECT_EQ(got, l.want);
        // Points in each monitor, as the pointer placement computes them.
        for (std::size_t i = 0; i < got.size() && i < l.want.size(); ++i) {
            const node::Rect r = *node::MonitorRect(got, static_cast<int>(i));
            for (const Fraction& f : fractions) {
                const node::Point p = node::PointIn(r, f.fx, f.fy);
                // Worked out here a second time to check PointIn. In B, 0.25 gives 1000 + 230 =
                // 1230; a fraction of 1 gives 1920, which the limit turns into the last pixel,
                // 1919.
                const node::Point want{
                    std::min(r.Left + static_cast<int>(f.fx * r.Width()), r.Right - 1),
                    std::min(r.Top + static_cast<int>(f.fy * r.Height()), r.Bottom - 1)};
                EXPECT_EQ(p, want) << i << " " << f.fx << "," << f.fy;
            }
        }
        // -1 is the rectangle around all the monitors, 1920x1080 in each layout, and an index
        // equal to their number gives no rectangle.
        EXPECT_EQ(node::MonitorRect(got, -1), (node::Rect{0, 0, 1920, 1080}));
        EXPECT_FALSE(node::MonitorRect(got, static_cast<int>(got.size())));
    }
}

TEST(X11Display, RootWindowWithoutRandR) {
    Xvfb server({"-extension", "RANDR"}, "1280x800x24");
    ASSERT_TRUE(server.ok());
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);
    // The root window then counts as a single monitor that is primary and has a fixed name, unlike
    // the "screen" of a plain server with RandR, which is not primary.
    EXPECT_EQ(d->Monitors(), (std::vector{mon("Экран 1", 0, 0, 1280, 800, true)}));
}

TEST(X11Display, AtMostSixteenMonitors) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    for (int i = 0; i < 17; ++i) {
        // Monitor 16, the last one, spans 1600 to 1700 and still fits in 1920, so only the limit
        // on the count can drop one.
        const std::string geometry = base::Format("100/10x100/10+%d+0", i * 100);
        ASSERT_EQ(hosttest::RunXTool(server.name(), {"xrandr", "--setmonitor",
                                                     base::Format("M%d", i), geometry, "none"}),
                  0);
    }
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->Monitors().size(), 16u);
}

// Cursor font names and the names used by themes lead to the same kinds. The match is exact, so
// "Xterm" is not "xterm", and an empty or unknown name falls back to the arrow.
TEST(CursorKindForName, Names) {
    struct Case {
        const char* name;
        std::uint16_t kind;
    } cases[] = {
        {"left_ptr", node::kCursorArrow},   {"default", node::kCursorArrow},
        {"xterm", node::kCursorIBeam},      {"text", node::kCursorIBeam},
        {"watch", node::kCursorWait},       {"progress", node::kCursorWait},
        {"crosshair", node::kCursorCross},  {"sb_h_double_arrow", node::kCursorSizeWE},
        {"ew-resize", node::kCursorSizeWE}, {"sb_v_double_arrow", node::kCursorSizeNS},
        {"ns-resize", node::kCursorSizeNS}, {"fleur", node::kCursorSizeAll},
        {"grabbing", node::kCursorSizeAll}, {"not-allowed", node::kCursorNo},
        {"hand2", node::kCursorHand},       {"pointer", node::kCursorHand},
        {"", node::kCursorArrow},           {"Xterm", node::kCursorArrow},
        {"bogosity", node::kCursorArrow},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(host::CursorKindForName(c.name), c.kind);
    }
}

// Gives the watcher's window a cursor: a named one from the cursor font, or
// a transparent one (the usual way to hide the cursor).
void setCursor(hosttest::XWatch& w, const char* name) {
    Display* dpy = w.dpy();
    Cursor c;
    if (name != nullptr) {
        // The picture is the same for every name; only the name set next tells the cursors apart.
        c = XCreateFontCursor(dpy, 68 /* XC_left_ptr */);
        XFixesSetCursorName(dpy, c, name);
    } else {
        char none = 0;
        // The one-pixel bitmap serves as both picture and mask. Its mask bit is 0, so no pixel is
        // drawn.
        Pixmap p = XCreateBitmapFromData(dpy, w.window(), &none, 1, 1);
        XColor black{};
        c = XCreatePixmapCursor(dpy, p, p, &black, &black, 0, 0);
        XFreePixmap(dpy, p);
    }
    XDefineCursor(dpy, w.window(), c);
    // The server keeps the cursor for as long as the window uses it, so the client can give up its
    // own handle now.
    XFreeCursor(dpy, c);
    // The display under test reads the cursor over another connection, so the server must have
    // handled these requests before this returns.
    XSync(dpy, False);
}

TEST(X11Display, CursorKindAndPosition) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    hosttest::XWatch w(server.name());
    ASSERT_TRUE(w.ok());
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);
    w.Warp(300, 200);

    // Hidden before any shape was seen: the arrow.
    setCursor(w, nullptr);
    EXPECT_EQ(d->Cursor(), (node::CursorShot{node::kCursorArrow, {300, 200}}));

    struct Case {
        const char* name;
        std::uint16_t kind;
    } cases[] = {{"xterm", node::kCursorIBeam},      {"hand2", node::kCursorHand},
                 {"watch", node::kCursorWait},       {"sb_h_double_arrow", node::kCursorSizeWE},
                 {"unheard-of", node::kCursorArrow}, {"not-allowed", node::kCursorNo}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setCursor(w, c.name);
        EXPECT_EQ(d->Cursor().Kind, c.kind);
    }
    // Hidden while typing: the last shape, the current position.
    w.Warp(640, 400);
    setCursor(w, nullptr);
    // The kind comes from the last row of the table, "not-allowed", so a new row added after it
    // would change what is expected here. The position is the new one, not the one from when that
    // shape was seen.
    EXPECT_EQ(d->Cursor(), (node::CursorShot{node::kCursorNo, {640, 400}}));
}

int saverState(Display* dpy) {
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(dpy, DefaultRootWindow(dpy), info);
    int state = info->state;
    // The structure was allocated by Xlib and must be freed with XFree, after its state has been
    // copied out.
    XFree(info);
    return state;
}

// Waits up to 3 s for the saver to come on after its 1 s time-out.
bool saverComesOn(Display* dpy) {
    for (int i = 0; i < 30; ++i) {
        std::this_thread::sleep_for(100ms);
        if (saverState(dpy) == ScreenSaverOn) return true;
    }
    return false;
}

TEST(X11Display, KeepAwakeCountsItsHolders) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    hosttest::XWatch w(server.name());
    ASSERT_TRUE(w.ok());
    Display* dpy = w.dpy();
    // A time-out of 1 s with no repeat interval, set before the display opens, so the saver comes
    // on quickly unless something holds it back.
    XSetScreenSaver(dpy, 1, 0, DontPreferBlanking, AllowExposures);
    XResetScreenSaver(dpy);
    XSync(dpy, False);
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);

    // This call must not take the count below zero. From -1, two holds and one release would end
    // at 0, and the saver would come on where the test expects one holder.
    d->KeepAwake(false);  // nothing held: nothing to let go
    d->KeepAwake(true);
    d->KeepAwake(true);
    d->KeepAwake(false);  // one holder is left
    // Ends a running saver and restarts the idle time, so that the full second counts from here.
    XResetScreenSaver(dpy);
    XSync(dpy, False);
    EXPECT_FALSE(saverComesOn(dpy));

    d->KeepAwake(false);
    XResetScreenSaver(dpy);
    XSync(dpy, False);
    EXPECT_TRUE(saverComesOn(dpy));

    // The display closing lets the saver run again too.
    XResetScreenSaver(dpy);
    // This hold is never released, so only closing the display can end it.
    d->KeepAwake(true);
    d.reset();
    XResetScreenSaver(dpy);
    XSync(dpy, False);
    EXPECT_TRUE(saverComesOn(dpy));
}

TEST(X11Display, WakeEndsTheScreenSaver) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    hosttest::XWatch w(server.name());
    ASSERT_TRUE(w.ok());
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);
    XForceScreenSaver(w.dpy(), ScreenSaverActive);
    XSync(w.dpy(), False);
    // Makes sure that the saver is on first; otherwise the check after Wake would prove nothing.
    ASSERT_EQ(saverState(w.dpy()), ScreenSaverOn);
    d->Wake();
    // The state is asked over the watcher's connection with no wait, so Wake's request must have
    // taken effect in the server by the time it returns.
    EXPECT_EQ(saverState(w.dpy()), ScreenSaverOff);
}

// Either LockedHint=yes or Active=no means locked, in any order, with or without a last newline or
// a carriage return. Empty output or an unknown value counts as not locked.
TEST(LockedFromSessionProperties, Outputs) {
    struct Case {
        const char* output;
        bool locked;
    } cases[] = {
        {"LockedHint=no\nActive=yes\n", false},
        {"LockedHint=yes\nActive=yes\n", true},
        {"LockedHint=no\nActive=no\n", true},
        {"Active=yes\nLockedHint=yes", true},
        {"", false},
        {"LockedHint=maybe\n", false},
        {"LockedHint=yes\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        EXPECT_EQ(host::LockedFromSessionProperties(c.output), c.locked);
    }
}

// Without a system bus, loginctl answers.
TEST(X11Display, LockedAsksLogindAndKeepsTheAnswerBriefly) {
    testing_support::TempDir dir;
    testing_support::EnvVar bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir / "nobus");
    Xvfb server;
    ASSERT_TRUE(server.ok());
    std::vector<std::vector<std::string>> calls;
    // Captured by reference, like the clock below, so the test can change the answer and the time
    // while the display is open.
    base::Result<std::string> answer = std::string("LockedHint=yes\nActive=yes\n");
    // Time moves only where the test moves it, so the age of the kept answer is checked without
    // sleeping.
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    auto d = host::X11Display::Open({
        .DisplayName = server.name(),
        .Run =
            [&](const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
                calls.push_back(argv);
                EXPECT_GT(limit.count(), 0);
                return answer;
            },
        .Now = [&] { return now; },
    });
    ASSERT_TRUE(d);
    EXPECT_TRUE((*d)->Locked());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], (std::vector<std::string>{"loginctl", "show-session", "auto",
                                                  "--property=LockedHint", "--property=Active"}));
    answer = std::string("LockedHint=no\nActive=yes\n");
    now += 100ms;
    // The new answer is already "no", so true can only be the one kept from 100 ms ago.
    EXPECT_TRUE((*d)->Locked());  // cached
    EXPECT_EQ(calls.size(), 1u);
    // 100 + 300 = 400 ms after the first question the kept answer is too old, and logind is asked
    // again.
    now += 300ms;
    EXPECT_FALSE((*d)->Locked());
    EXPECT_EQ(calls.size(), 2u);
    // A failed question means not locked.
    answer = base::Fail("loginctl: exit status 1 (Failed to connect to bus)");
    now += 400ms;
    EXPECT_FALSE((*d)->Locked());
    // The answer before was "not locked" too, so only the count shows that the failed question was
    // really asked.
    EXPECT_EQ(calls.size(), 3u);
}

TEST(X11Display, LockedWithTheRealRunnerAnswers) {
    // Here there is no logind session: the answer is "not locked", within the
    // question's time limit.
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto d = openDisplay(server.name());
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->Locked());
}

TEST(X11Display, OpenFailsWithoutAServer) {
    auto d = host::X11Display::Open({.DisplayName = ":4000"});
    ASSERT_FALSE(d);
    // The error must name the display that was tried.
    EXPECT_NE(d.error().Message().find(":4000"), std::string::npos);
}

// Xlib's own handlers would end the process when the server goes away. The
// display instead reads as having no monitors while the server is away, and
// opens a new connection once a server is back on the same display.
TEST(X11Display, OutlivesItsServerAndReconnects) {
    // Optional, so that the server can be killed in the middle of the test.
    std::optional<Xvfb> server;
    testing_support::StartAboveOthers(server);
    ASSERT_TRUE(server->ok());
    // Copied, because the name is needed to start the second server after the first is destroyed.
    const std::string name = server->name();
    // With 0 ms there is no pause between attempts to reconnect, so each call may try at once.
    auto d = host::X11Display::Open({.DisplayName = name, .ReopenEvery = 0ms});
    ASSERT_TRUE(d) << d.error().Message();
    host::X11Display& display = **d;
    ASSERT_EQ(display.Monitors().size(), 1u);
    // Leaves a hold in place while the connection is lost.
    display.KeepAwake(true);

    server.reset();  // killed and reaped
    // The first request after the loss meets the closed socket; from then on
    // the connection is known lost.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i) {
        display.Wake();
        gone = display.Monitors().empty();
    }
    EXPECT_TRUE(gone);
    (void)display.Cursor();
    // With no server these calls must simply return. The release and the new hold leave one holder
    // going into the reconnection.
    display.KeepAwake(false);
    display.KeepAwake(true);

    // A server of another test may take the number meanwhile.
    Xvfb again({name});
    if (!again.ok()) GTEST_SKIP() << "display " << name << " was taken before the restart";
    ASSERT_EQ(again.name(), name);
    std::vector<node::Monitor> back;
    for (int i = 0; i < 200 && back.empty(); ++i) {
        // Asking for the monitors is also what makes the display try a new connection, so the loop
        // repeats the call, for up to 200 x 50 ms = 10 s.
        back = display.Monitors();
        if (back.empty()) std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Bounds, (node::Rect{0, 0, 1920, 1080}));
    // The connection is a working one: the cursor is read from the new server.
    EXPECT_EQ(display.Cursor().Pos, (node::Point{960, 540}));
}

}  // namespace
