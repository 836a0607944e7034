// GoogleTest before Xlib, whose macros (None, Status) clash with it.
#include <gtest/gtest.h>

#include "host/x11input.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

#include <climits>
#include <thread>

#include "base/text.h"
#include "host/xtool.h"
#include "host/xwatch.h"
#include "support/xvfb.h"

namespace {

using hosttest::XEv;

// Two monitors that leave part of the root window uncovered: A (primary)
// at 0,0 1000x700 and B at 1000,0 920x1080; below A is no monitor.
class X11InputTest : public ::testing::Test {
  protected:
    // The monitors are set before the injector opens. A failed ASSERT here ends SetUp, and
    // GoogleTest then skips the test body, so the tests can use watch and input without null
    // checks.
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        ASSERT_TRUE(hosttest::SetTwoMonitors(server.name()));
        watch = std::make_unique<hosttest::XWatch>(server.name());
        ASSERT_TRUE(watch->ok());
        auto in = host::X11Input::Open({.DisplayName = server.name()});
        ASSERT_TRUE(in) << in.error().Message();
        input = std::move(*in);
        // Drops whatever reached the window during set-up, so the first Take() of a test returns
        // only what the test caused.
        watch->Take();
    }

    // Works on a batch already taken, because Take() empties the queue. A test that needs both
    // presses and releases must call Take() once and filter that result twice.
    std::vector<XEv> ofType(const std::vector<XEv>& evs, int type) {
        std::vector<XEv> out;
        for (const XEv& e : evs) {
            if (e.type == type) out.push_back(e);
        }
        return out;
    }

    // Members are destroyed in reverse order, so the injector and the watching client disconnect
    // while the server still exists. Keep server first.
    testing_support::Xvfb server;
    std::unique_ptr<hosttest::XWatch> watch;
    std::unique_ptr<host::X11Input> input;
};

// A fraction is taken within the monitor and added to its origin: 0.5 across B is 1000 + 460 =
// 1460. Fraction 1 means the last pixel, 999 on A, since 1000 already belongs to B. Fractions
// below 0 clamp to 0, and monitor -1 spans both monitors, so its middle is (960, 540).
TEST_F(X11InputTest, MoveToLandsOnThePixelOfTheMonitor) {
    struct Case {
        int mon;
        double fx, fy;
        int x, y;
    } cases[] = {
        {0, 0.5, 0.5, 500, 350},   {0, 1, 1, 999, 699},   {1, 0, 0, 1000, 0},
        {1, 0.5, 0.25, 1460, 270}, {1, 1, 1, 1919, 1079}, {-1, 0.5, 0.5, 960, 540},
        {0, -2, 0.1, 0, 70},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mon << " " << c.fx << "," << c.fy);
        input->MoveTo(c.mon, c.fx, c.fy);
        // Asks the server over the watcher's own connection, so CursorPos() is compared with a
        // position the injector did not supply.
        auto p = watch->Query();
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(input->CursorPos(), (node::Point{c.x, c.y}));
    }
    // An unknown monitor moves nothing.
    input->MoveTo(-1, 0.5, 0.5);
    // The pointer was just parked at (960, 540), so a move by either call would show. Index 2 is
    // one past B, and -2 lies below the -1 that means the whole desktop.
    input->MoveTo(2, 0.25, 0.25);
    input->MoveTo(-2, 0.25, 0.25);
    EXPECT_EQ(watch->Query().x, 960);
    EXPECT_EQ(watch->Query().y, 540);
}

// A target that lies on some monitor is taken as it is, so 990 + 50 crosses into B. Otherwise it
// is clamped to the monitor the move started from: (1500, 500) by INT_MIN both ways ends at B's
// corner (1000, 0), not on A. The sum must not wrap: 1500 + INT_MAX exceeds an int, and a wrapped
// negative value would clamp to 1000 instead of 1919.
TEST_F(X11InputTest, MoveByStopsOnePixelInsideTheMonitor) {
    struct Case {
        int fromX, fromY, dx, dy, x, y;
    } cases[] = {
        {500, 600, 0, 300, 500, 699},   // below A is no monitor
        {500, 600, 10, -20, 510, 580},  // inside
        {990, 100, 50, 0, 1040, 100},   // from A into B
        {1500, 500, 5000, 5000, 1919, 1079},
        {10, 10, -100, -100, 0, 0},
        // Steps as large as the wire carries.
        {1500, 500, INT_MAX, 0, 1919, 500},
        {1500, 500, INT_MIN, INT_MIN, 1000, 0},
        {500, 600, INT_MAX, INT_MAX, 999, 699},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.fromX << "," << c.fromY << " by " << c.dx << "," << c.dy);
        // Another client places the pointer, so MoveBy() must start from the server's current
        // position. A position remembered from the previous case would give wrong results.
        watch->Warp(c.fromX, c.fromY);
        input->MoveBy(c.dx, c.dy);
        auto p = watch->Query();
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
    }
}

TEST_F(X11InputTest, HeldCtrlAppliesToClicksUntilReleased) {
    input->MoveTo(0, 0.5, 0.5);
    ASSERT_TRUE(input->KeyDown("ctrl"));
    input->Press(node::Button::Left);
    input->Release(node::Button::Left);
    ASSERT_TRUE(input->KeyUp("ctrl"));
    input->Press(node::Button::Right);
    input->Release(node::Button::Right);
    auto presses = ofType(watch->Take(), ButtonPress);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].button, 1u);
    // The state of an X button event holds the modifiers in force just before it, so each click
    // tells whether Ctrl was down at that moment.
    EXPECT_NE(presses[0].state & ControlMask, 0u);
    EXPECT_EQ(presses[1].button, 3u);
    EXPECT_EQ(presses[1].state & ControlMask, 0u);
}

TEST_F(X11InputTest, MiddleButtonAndHeldButtonMask) {
    input->MoveTo(0, 0.5, 0.5);
    input->Press(node::Button::Middle);
    // The server's current button mask is read while the button is still held, which proves a
    // lasting press and not merely that an event was sent.
    EXPECT_NE(watch->Query().mask & Button2Mask, 0u);
    input->Release(node::Button::Middle);
    EXPECT_EQ(watch->Query().mask & Button2Mask, 0u);
}

TEST_F(X11InputTest, KeyNamesArriveAsKeysyms) {
    struct Case {
        const char* name;
        KeySym sym;
    } cases[] = {
        {"enter", XK_Return},
        {"backspace", XK_BackSpace},
        {"esc", XK_Escape},
        {"tab", XK_Tab},
        {"space", XK_space},
        {"delete", XK_Delete},
        {"insert", XK_Insert},
        {"home", XK_Home},
        {"end", XK_End},
        {"pgup", XK_Prior},
        {"pgdn", XK_Next},
        {"left", XK_Left},
        {"up", XK_Up},
        {"right", XK_Right},
        {"down", XK_Down},
        {"f1", XK_F1},
        {"f5", XK_F5},
        {"f12", XK_F12},
        {"a", XK_a},
        {"z", XK_z},
        {"0", XK_0},
        {"9", XK_9},
        {"win", XK_Super_L},
        {"rwin", XK_Super_R},
        {"alt", XK_Alt_L},
        {"playpause", XF86XK_AudioPlay},
        {"next", XF86XK_AudioNext},
        {"prev", XF86XK_AudioPrev},
        {"mute", XF86XK_AudioMute},
        {"volup", XF86XK_AudioRaiseVolume},
        {"voldown", XF86XK_AudioLowerVolume},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(input->KeyTap(c.name));
        auto evs = watch->Take();
        auto down = ofType(evs, KeyPress);
        auto up = ofType(evs, KeyRelease);
        // Exactly one press also means no helper Shift was sent; that would arrive as a second
        // KeyPress. Note that "next" is the media key, while Page Down, whose keysym is XK_Next,
        // is named "pgdn".
        ASSERT_EQ(down.size(), 1u);
        ASSERT_EQ(up.size(), 1u);
        EXPECT_EQ(down[0].sym, c.sym);
    }
}

// Names match exactly and in lower case, and "ctrl+a" is not split into a combination. The queue
// is read once after the loop, so that one check covers all 21 calls.
TEST_F(X11InputTest, UnknownKeyNamesPostNothing) {
    for (const char* name : {"F5", "Enter", "ctrl+a", "", "f13", "aa", "A"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(input->KeyTap(name));
        EXPECT_FALSE(input->KeyDown(name));
        EXPECT_FALSE(input->KeyUp(name));
    }
    EXPECT_TRUE(watch->Take().empty());
}

TEST_F(X11InputTest, HeldShiftShiftsLaterKeys) {
    ASSERT_TRUE(input->KeyDown("shift"));
    ASSERT_TRUE(input->KeyTap("a"));
    ASSERT_TRUE(input->KeyUp("shift"));
    ASSERT_TRUE(input->KeyTap("a"));
    // Shift is itself a key press and so appears in the list. The same "a" key reads as XK_A while
    // Shift is held and as XK_a after its release.
    EXPECT_EQ(watch->PressedSyms(), (std::vector<KeySym>{XK_Shift_L, XK_A, XK_a}));
}

TEST_F(X11InputTest, ComboPressesInOrderAndReleasesInReverse) {
    // The unknown name in the middle is skipped without an event, and the keys around it are still
    // pressed and released.
    input->Combo({"ctrl", "alt", "nosuchkey", "delete"});
    auto evs = watch->Take();
    std::vector<std::pair<int, KeySym>> got;
    for (const XEv& e : evs) {
        // Presses and releases stay in one list, because their order relative to each other is
        // what is checked.
        if (e.type == KeyPress || e.type == KeyRelease) got.emplace_back(e.type, e.sym);
    }
    const std::vector<std::pair<int, KeySym>> want{
        {KeyPress, XK_Control_L}, {KeyPress, XK_Alt_L},   {KeyPress, XK_Delete},
        {KeyRelease, XK_Delete},  {KeyRelease, XK_Alt_L}, {KeyRelease, XK_Control_L},
    };
    EXPECT_EQ(got, want);
    auto presses = ofType(evs, KeyPress);
    EXPECT_NE(presses[2].state & ControlMask, 0u);
    EXPECT_NE(presses[2].state & Mod1Mask, 0u);
    EXPECT_FALSE(watch->AnyKeyDown());
}

// X encodes a Unicode character as 0x01000000 plus its code point, so U+0301 becomes 0x01000301.
// The tests expect this form for Cyrillic and the euro sign, although X also has named keysyms for
// them; Latin-1 letters such as é keep their own.
KeySym uni(char32_t c) {
    return 0x01000000 | c;
}

// Shift is pressed per character, so "Hi!" needs it twice, with i unshifted between. "\r\n" gives
// a single Return, and combining marks are sent as they stand, not composed with the letter
// before.
TEST_F(X11InputTest, TypeSendsTheKeysymOfEveryCharacter) {
    struct Case {
        std::string text;
        std::vector<KeySym> syms;  // key presses, Shift included
    } cases[] = {
        {"Hi!", {XK_Shift_L, XK_H, XK_i, XK_Shift_L, XK_exclam}},
        {"Привет", {uni(U'П'), uni(U'р'), uni(U'и'), uni(U'в'), uni(U'е'), uni(U'т')}},
        // e with a combining acute accent: two characters, two keys.
        {"e\u0301", {XK_e, uni(0x301)}},
        {"a\r\nb\tc", {XK_a, XK_Return, XK_b, XK_Tab, XK_c}},
        {"é €", {XK_eacute, XK_space, uni(U'€')}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        input->Type(c.text);
        // The events are looked up after Type() has returned, with the keyboard map of that time.
        // This works only while the spare keycodes still carry these characters, so keep the texts
        // short; the next test covers reused keycodes.
        EXPECT_EQ(watch->PressedSyms(), c.syms);
        EXPECT_FALSE(watch->AnyKeyDown());
    }
    input->Type("");
    EXPECT_TRUE(watch->Take().empty());
}

TEST_F(X11InputTest, TextWithMoreMissingKeysymsThanSpareKeycodes) {
    // The whole Russian alphabet on a US keyboard map: more letters than the
    // keycodes Xvfb leaves empty, so keycodes carry one letter after another.
    // An application that reads each event as it comes still gets them all.
    watch.reset();
    // LiveKeys opens its own full-screen window and takes the focus, so the fixture's window is
    // closed first. The watch pointer is null for the rest of this test.
    hosttest::LiveKeys live(server.name());
    ASSERT_TRUE(live.ok());
    const std::u32string letters = U"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
    std::string text;
    std::vector<KeySym> want;
    for (char32_t c : letters) {
        base::AppendRune(text, c);
        want.push_back(0x01000000 | c);
    }
    // The reader thread looks up keys while this call runs. If a keycode were rebound before its
    // earlier press had been looked up, that press would read as the later letter.
    input->Type(text);
    EXPECT_EQ(live.Wait(want.size()), want);
}

TEST_F(X11InputTest, TypeIgnoresHeldModifiersAndKeepsThemHeld) {
    ASSERT_TRUE(input->KeyDown("ctrl"));
    watch->Take();
    input->Type("ж1");
    auto presses = ofType(watch->Take(), KeyPress);
    std::vector<KeySym> typed;
    for (const XEv& e : presses) {
        // Ctrl may be pressed again around the text to restore it. Those presses are not typed
        // characters, so they are left out.
        if (e.sym == XK_Control_L) continue;
        typed.push_back(e.sym);
        EXPECT_EQ(e.state & ControlMask, 0u);
    }
    EXPECT_EQ(typed, (std::vector<KeySym>{uni(U'ж'), XK_1}));
    // Ctrl is down again afterwards.
    input->MoveTo(0, 0.5, 0.5);
    input->Press(node::Button::Left);
    input->Release(node::Button::Left);
    auto clicks = ofType(watch->Take(), ButtonPress);
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NE(clicks[0].state & ControlMask, 0u);
    ASSERT_TRUE(input->KeyUp("ctrl"));
    EXPECT_FALSE(watch->AnyKeyDown());
}

TEST_F(X11InputTest, ScrollSendsWheelButtons) {
    input->MoveTo(0, 0.5, 0.5);
    struct Case {
        int n;
        unsigned button;
        std::size_t clicks;
    } cases[] = {{3, 4, 3}, {-2, 5, 2}, {0, 0, 0}, {INT_MIN, 5, host::X11Input::kMaxScrollLines}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        input->Scroll(c.n);
        auto evs = watch->Take();
        auto presses = ofType(evs, ButtonPress);
        EXPECT_EQ(presses.size(), c.clicks);
        EXPECT_EQ(ofType(evs, ButtonRelease).size(), c.clicks);
        for (const XEv& e : presses)
            EXPECT_EQ(e.button, c.button);
    }
}

TEST_F(X11InputTest, ClosingLeavesTheServerAsFound) {
    const auto mapBefore = watch->KeyboardMap();
    input->MoveTo(0, 0.5, 0.5);
    ASSERT_TRUE(input->KeyDown("shift"));
    ASSERT_TRUE(input->KeyDown("f5"));
    input->Press(node::Button::Left);
    input->Type("日本");  // binds spare keycodes
    // The new bindings outlast Type(). These three checks show there is something to undo, without
    // which the checks after the reset would prove nothing.
    EXPECT_NE(watch->KeyboardMap(), mapBefore);
    EXPECT_TRUE(watch->AnyKeyDown());
    EXPECT_NE(watch->Query().mask & Button1Mask, 0u);

    input.reset();
    EXPECT_FALSE(watch->AnyKeyDown());
    EXPECT_EQ(watch->Query().mask & (Button1Mask | ShiftMask), 0u);
    EXPECT_EQ(watch->KeyboardMap(), mapBefore);
}

TEST_F(X11InputTest, DeliveredProbesAndPutsThePointerBack) {
    // A second injector with a zero probe interval, so that no call to Delivered() skips its probe
    // because the last one was too recent.
    auto in = host::X11Input::Open(
        {.DisplayName = server.name(), .ProbeEvery = std::chrono::milliseconds(0)});
    ASSERT_TRUE(in);
    auto& probe = **in;
    // Nothing posted yet: the first verdict, no probe.
    EXPECT_TRUE(probe.Delivered());
    EXPECT_TRUE(ofType(watch->Take(), MotionNotify).empty());

    struct Case {
        double fx;
        // The probe steps one pixel to the right of x, or to the left where x is the last column:
        // 1919 gives 1918.
        int x, probeX;
    } cases[] = {{0.5, 1460, 1461}, {1.0, 1919, 1918}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        probe.MoveTo(1, c.fx, 0.5);
        watch->Take();
        EXPECT_TRUE(probe.Delivered());
        auto motions = ofType(watch->Take(), MotionNotify);
        // One motion out and one back. The Take() before Delivered() removed the motion of
        // MoveTo(), which would otherwise be counted too.
        ASSERT_EQ(motions.size(), 2u);
        EXPECT_EQ(motions[0].x, c.probeX);
        EXPECT_EQ(motions[1].x, c.x);
        EXPECT_EQ(watch->Query().x, c.x);
        // The probe is not input: with nothing posted since, no probe.
        EXPECT_TRUE(probe.Delivered());
        EXPECT_TRUE(ofType(watch->Take(), MotionNotify).empty());
    }

    // While a button is held no probe is posted.
    probe.Press(node::Button::Left);
    watch->Take();
    EXPECT_TRUE(probe.Delivered());
    EXPECT_TRUE(ofType(watch->Take(), MotionNotify).empty());
    probe.Release(node::Button::Left);
}

// A relative move that arrives while the probe's pixel is out starts from the
// user's pointer, not from the probe's, and the probe then leaves the pointer
// where that move put it.
TEST_F(X11InputTest, AMoveDuringTheProbeStartsFromTheUsersPointer) {
    auto in = host::X11Input::Open({.DisplayName = server.name(),
                                    .ProbeEvery = std::chrono::milliseconds(0),
                                    .ProbeWait = std::chrono::seconds(5)});
    ASSERT_TRUE(in);
    auto& input = **in;
    input.MoveTo(1, 0.5, 0.5);  // (1460, 540)
    // Delivered() waits for its probe, so it runs on another thread while this one looks for the
    // moved pointer.
    std::thread probe([&] { EXPECT_TRUE(input.Delivered()); });
    bool out = false;  // the probe's pixel; looked for until the probe ends
    for (int i = 0; i < 1000 && !out; ++i) {
        out = watch->Query().x == 1461;
        if (!out) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Starting from the probe's pixel would end at x 1461, and a probe restoring its saved
    // position would undo the move and leave y at 540.
    input.MoveBy(0, 100);
    probe.join();
    // Checked only after the join: returning earlier would destroy a joinable std::thread, which
    // terminates the program.
    ASSERT_TRUE(out);
    const auto p = watch->Query();
    EXPECT_EQ(p.x, 1460);
    EXPECT_EQ(p.y, 640);
}

}  // namespace

// A display without XTEST: the input opens, reads the pointer, posts nothing
// (no event, no change to the keyboard map) and says at once that nothing
// arrives; key names are still judged.
TEST(X11InputWithoutXTest, ReadsThePointerAndPostsNothing) {
    testing_support::Xvfb server({"-extension", "XTEST"});
    ASSERT_TRUE(server.ok());
    hosttest::XWatch watch(server.name());
    ASSERT_TRUE(watch.ok());
    auto in = host::X11Input::Open(
        {.DisplayName = server.name(), .ProbeEvery = std::chrono::milliseconds(0)});
    ASSERT_TRUE(in) << in.error().Message();
    auto& input = **in;
    // Warping is a core X request and does not need XTEST, so the pointer can still be placed
    // here.
    watch.Warp(300, 200);
    watch.Take();
    const auto mapBefore = watch.KeyboardMap();

    EXPECT_EQ(input.CursorPos(), (node::Point{300, 200}));
    EXPECT_FALSE(input.Delivered());
    input.MoveTo(0, 0.5, 0.5);
    input.MoveBy(10, 10);
    input.Press(node::Button::Left);
    input.Release(node::Button::Left);
    input.Scroll(3);
    // The key calls report whether the name is known, not whether anything was posted, so they
    // return true here while "F5" still fails.
    EXPECT_TRUE(input.KeyTap("a"));
    EXPECT_TRUE(input.KeyDown("shift"));
    EXPECT_TRUE(input.KeyUp("shift"));
    EXPECT_FALSE(input.KeyTap("F5"));
    input.Combo({"ctrl", "c"});
    input.Type("日本 text");
    EXPECT_FALSE(input.Delivered());

    // One read covers every call above, since the queue was last emptied just after the warp.
    EXPECT_TRUE(watch.Take().empty());
    EXPECT_EQ(watch.KeyboardMap(), mapBefore);
    const auto p = watch.Query();
    EXPECT_EQ(p.x, 300);
    EXPECT_EQ(p.y, 200);
    EXPECT_FALSE(watch.AnyKeyDown());
    EXPECT_FALSE(input.Lost());
}
