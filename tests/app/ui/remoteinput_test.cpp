// Key names and input capture: synthetic Qt key, wheel, mouse and focus
// events through InputCapture, with the commands they would send written out
// by a recording stand-in for the core's callbacks.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <string>
#include <vector>

#include "app/remote/keynames.h"
#include "app/ui/input.h"
#include "remoteqt.h"

namespace {

// Writes what the bridge would post for each callback, and plays a session
// whose picture fills a view's left 100 pixels (fractions x/100, y/100) and
// pans only while pannable is set.
struct Recorder final : app::RemoteCallbacks {
    std::vector<std::string> log;
    // The answer goPanBy gives, which decides whether a wheel movement ends as a pan or goes on to
    // scroll.
    bool pannable = false;
    double scale = 1;

    void goWindowReady(int, int) override {}
    void goWindowPlace(int, int, int, int, bool) override {}
    void goResized(int, int) override {}
    void goSettled(int, int) override {}
    void goClosing() override {}
    void goPlace(int, int, app::PlaceRect&) override {}
    bool goFraction(int, int, int x, int y, double& fx, double& fy) override {
        // The view size is ignored. Tests use a view 200 wide, so its right half is off the
        // picture: x = 99 is the last column on it and 150 is outside.
        if (x < 0 || x >= 100 || y < 0 || y >= 100) return false;
        fx = x / 100.0;
        fy = y / 100.0;
        return true;
    }
    bool goPanBy(int dx, int dy) override {
        // Logged even when the pan is refused, so a refused attempt shows in the log ahead of the
        // scroll that follows it.
        log.push_back("pan " + std::to_string(dx) + " " + std::to_string(dy));
        return pannable;
    }
    void goZoomWheel(int dir, int x, int y) override {
        log.push_back("zoom " + std::to_string(dir) + " at " + std::to_string(x) + "," +
                      std::to_string(y));
    }
    void goPickMonitor(int) override {}
    void goPickQuality(int) override {}
    void goPickZoom(int) override {}
    void goToggleSound() override {}
    void goOpenFiles() override {}
    void goPutClipImage() override {}
    void goToggleSysKeys() override {}
    void goSysKeysRefused() override {}
    void goPointer(double fx, double fy) override {
        // The cast cuts off rather than rounds, so cases should use coordinates that survive the
        // trip through a fraction. 50 does; 29 would come back as 28, because 0.29 * 100 falls
        // just short of 29 in a double.
        log.push_back("moveto " + std::to_string(static_cast<int>(fx * 100)) + "," +
                      std::to_string(static_cast<int>(fy * 100)));
    }
    void goButton(const std::string& name, bool down) override {
        log.push_back((down ? "press " : "release ") + name);
    }
    void goScroll(int n) override { log.push_back("scroll " + std::to_string(n)); }
    void goText(const std::string& text) override { log.push_back("text " + text); }
    void goKey(const std::string& name, bool down) override {
        // An empty name is dropped here, which also silences goModifier for a number that has no
        // modifier.
        if (!name.empty()) log.push_back((down ? "keydown " : "keyup ") + name);
    }
    bool goKeyCode(int code, bool down) override {
        const auto name = app::keyNameFor(code);
        // False tells the caller the key has no name, the same answer the real bridge gives for
        // keypad Enter.
        if (name.empty()) return false;
        goKey(std::string(name), down);
        return true;
    }
    void goModifier(int which, bool down) override {
        goKey(std::string(app::modifierName(which)), down);
    }
    // One word stands for all the releases that the real bridge would send at this point.
    void goFocusLost() override { log.push_back("focuslost"); }
};

// A keycode stands for a place on the keyboard, not a character, so 38 is "a" even while a Russian
// layout types "ф" with it.
TEST(KeyNames, ByX11KeycodeOfThePhysicalKey) {
    const struct {
        int code;
        const char* name;
    } cases[] = {
        {38, "a"},
        {24, "q"},
        {52, "z"},
        {58, "m"},
        {10, "1"},
        {19, "0"},
        {36, "enter"},
        {23, "tab"},
        {65, "space"},
        {22, "backspace"},
        {9, "esc"},
        {119, "delete"},
        {67, "f1"},
        {76, "f10"},
        {95, "f11"},
        {96, "f12"},
        {110, "home"},
        {115, "end"},
        {112, "pgup"},
        {117, "pgdn"},
        {113, "left"},
        {114, "right"},
        {111, "up"},
        {116, "down"},
        // Unnamed: keypad Enter and digits, punctuation, Insert, F13,
        // modifiers, Caps Lock, codes out of range.
        {104, ""},
        {87, ""},
        {59, ""},
        {61, ""},
        {118, ""},
        {191, ""},
        {50, ""},
        {37, ""},
        {133, ""},
        {66, ""},
        {0, ""},
        {-1, ""},
        {300, ""},
    };
    for (const auto& c : cases) {
        // Names the failing code, which the two compared names alone wouldn't show.
        SCOPED_TRACE(c.code);
        EXPECT_EQ(app::keyNameFor(c.code), c.name);
    }
    EXPECT_EQ(app::modifierName(0), "shift");
    EXPECT_EQ(app::modifierName(1), "ctrl");
    EXPECT_EQ(app::modifierName(2), "alt");
    EXPECT_EQ(app::modifierName(3), "win");
    // Both ends just outside 0 to 3 give an empty name instead of reading past the known ones.
    EXPECT_EQ(app::modifierName(4), "");
    EXPECT_EQ(app::modifierName(-1), "");
}

// One key event: press or release of a Qt key at an X11 keycode with the
// text it typed.
struct Key {
    bool down;
    int qtKey;
    // The physical key, passed as the event's native scan code; it is what heldForTests is asked
    // about.
    int code;
    const char* text = "";
    // Set for the events a keyboard makes by itself while a key is kept down.
    bool repeat = false;
};

void feed(ui::InputCapture& in, const std::vector<Key>& keys) {
    // The application is made before the first event is built.
    remotetest::qt();
    for (const Key& k : keys) {
        // The event always claims no modifiers, so InputCapture has to learn of Shift, Ctrl and
        // the rest from their own key events. A case must therefore press a modifier before the
        // key it applies to.
        QKeyEvent e(k.down ? QEvent::KeyPress : QEvent::KeyRelease, k.qtKey, Qt::NoModifier,
                    static_cast<quint32>(k.code), 0, 0, QString::fromUtf8(k.text), k.repeat);
        if (k.down) {
            in.keyPress(e);
        } else {
            in.keyRelease(e);
        }
    }
}

// X11 keycodes of the modifier keys. Shift has both sides because one case holds the two together.
constexpr int kShiftL = 50, kShiftR = 62, kCtrlL = 37, kAltL = 64, kAltGr = 108, kSuperL = 133;

TEST(InputCapture, KeysGoAsTextOrByCode) {
    // Typed text is expected to go as text unless Ctrl, Alt or Super is down, or it is a control
    // character; such keys go by code. That is why Ctrl with a comma sends nothing for the comma:
    // the chord bars text and code 59 has no name.
    const struct {
        const char* name;
        // Each list must let go of everything it presses, since the loop below checks that nothing
        // stays held. In the Super case s (39) goes down before a (38), but letting go of Super
        // releases a first, and the two later key-ups then add nothing.
        std::vector<Key> keys;
        // Text has no matching release line, so a shifted A gives just "text A" between the Shift
        // lines. "text  " ends in two spaces: the separator and the typed space itself.
        std::vector<std::string> want;
    } cases[] = {
        {"shifted letter goes as text",
         {{true, Qt::Key_Shift, kShiftL},
          {true, Qt::Key_A, 38, "A"},
          {false, Qt::Key_A, 38, "A"},
          {false, Qt::Key_Shift, kShiftL}},
         {"keydown shift", "text A", "keyup shift"}},
        {"control chord goes by code, released in the order released",
         {{true, Qt::Key_Control, kCtrlL},
          {true, Qt::Key_C, 54, "\x03"},
          {false, Qt::Key_Control, kCtrlL},
          {false, Qt::Key_C, 54, "\x03"}},
         {"keydown ctrl", "keydown c", "keyup ctrl", "keyup c"}},
        {"releasing Super first lets go of its keys in code order, then win",
         {{true, Qt::Key_Meta, kSuperL},
          {true, Qt::Key_S, 39, "s"},
          {true, Qt::Key_A, 38, "a"},
          {false, Qt::Key_Meta, kSuperL},
          {false, Qt::Key_A, 38, "a"},
          {false, Qt::Key_S, 39, "s"}},
         {"keydown win", "keydown s", "keydown a", "keyup a", "keyup s", "keyup win"}},
        {"keypad Enter and a punctuation chord send only the modifier",
         {{true, Qt::Key_Enter, 104, "\r"},
          {false, Qt::Key_Enter, 104, "\r"},
          {true, Qt::Key_Control, kCtrlL},
          {true, Qt::Key_Comma, 59, ","},
          {false, Qt::Key_Comma, 59, ","},
          {false, Qt::Key_Control, kCtrlL}},
         {"keydown ctrl", "keyup ctrl"}},
        {"AltGr only chooses the character",
         {{true, Qt::Key_AltGr, kAltGr},
          {true, Qt::Key_Q, 24, "@"},
          {false, Qt::Key_Q, 24, "@"},
          {false, Qt::Key_AltGr, kAltGr}},
         {"text @"}},
        {"Alt blocks the text path",
         {{true, Qt::Key_Alt, kAltL},
          {true, Qt::Key_F, 41, "f"},
          {false, Qt::Key_F, 41, "f"},
          {false, Qt::Key_Alt, kAltL}},
         {"keydown alt", "keydown f", "keyup f", "keyup alt"}},
        {"auto-repeat presses go again, its releases do not",
         {{true, Qt::Key_Control, kCtrlL},
          {true, Qt::Key_A, 38, "\x01"},
          {false, Qt::Key_A, 38, "\x01", true},
          {true, Qt::Key_A, 38, "\x01", true},
          {false, Qt::Key_A, 38, "\x01"},
          {false, Qt::Key_Control, kCtrlL}},
         {"keydown ctrl", "keydown a", "keydown a", "keyup a", "keyup ctrl"}},
        {"control characters and keys without text go by code; space is text",
         {{true, Qt::Key_Return, 36, "\r"},
          {false, Qt::Key_Return, 36, "\r"},
          {true, Qt::Key_Backspace, 22, "\b"},
          {false, Qt::Key_Backspace, 22, "\b"},
          {true, Qt::Key_Delete, 119, "\x7f"},
          {false, Qt::Key_Delete, 119, "\x7f"},
          {true, Qt::Key_F5, 71},
          {false, Qt::Key_F5, 71},
          {true, Qt::Key_Space, 65, " "},
          {false, Qt::Key_Space, 65, " "}},
         {"keydown enter", "keyup enter", "keydown backspace", "keyup backspace", "keydown delete",
          "keyup delete", "keydown f5", "keyup f5", "text  "}},
        {"left and right keys of one modifier count as one",
         {{true, Qt::Key_Shift, kShiftL},
          {true, Qt::Key_Shift, kShiftR},
          {false, Qt::Key_Shift, kShiftL},
          {true, Qt::Key_Tab, 23, "\t"},
          {false, Qt::Key_Tab, 23, "\t"},
          {false, Qt::Key_Shift, kShiftR}},
         {"keydown shift", "keydown tab", "keyup tab", "keyup shift"}},
        {"Cyrillic text goes whole",
         {{true, Qt::Key_unknown, 38, "ф"}, {false, Qt::Key_unknown, 38, "ф"}},
         {"text ф"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        // A new capture for each case, so no held key or modifier carries over from the one
        // before.
        ui::InputCapture in(r);
        feed(in, c.keys);
        EXPECT_EQ(r.log, c.want);
        // X11 keycodes fit in a byte, so this covers every key a case could have left down.
        for (int code = 0; code < 256; ++code)
            EXPECT_FALSE(in.heldForTests(code)) << code;
        EXPECT_EQ(in.modifiersForTests(), 0u);
    }
}

TEST(InputCapture, FocusLossReleasesAndLaterKeyUpsSendNothing) {
    Recorder r;
    ui::InputCapture in(r);
    feed(in, {{true, Qt::Key_Control, kCtrlL}, {true, Qt::Key_X, 53, "\x18"}});
    EXPECT_TRUE(in.heldForTests(53));
    // Only "focuslost" is expected from this: the capture clears its own record and leaves the
    // sending of releases to the callback's side. The key-ups that follow find nothing held and
    // must not be sent a second time.
    in.releaseEverything();
    feed(in, {{false, Qt::Key_X, 53, "\x18"}, {false, Qt::Key_Control, kCtrlL}});
    EXPECT_EQ(r.log, (std::vector<std::string>{"keydown ctrl", "keydown x", "focuslost"}));
    EXPECT_FALSE(in.heldForTests(53));

    // Forgetting sends nothing at all.
    r.log.clear();
    feed(in, {{true, Qt::Key_Control, kCtrlL}, {true, Qt::Key_X, 53, "\x18"}});
    // Unlike releaseEverything, not even "focuslost" is logged, and the X key-up after it is
    // silent too.
    in.forgetHeld();
    feed(in, {{false, Qt::Key_X, 53, "\x18"}});
    EXPECT_EQ(r.log, (std::vector<std::string>{"keydown ctrl", "keydown x"}));
}

TEST(InputCapture, FocusInResyncsModifiers) {
    Recorder r;
    ui::InputCapture in(r);
    // Stands for a window that gains focus while Shift and Super are already down, whose presses
    // it never saw. Each one reported down but not yet known gets a keydown.
    in.focusIn(Qt::ShiftModifier | Qt::MetaModifier);
    EXPECT_EQ(r.log, (std::vector<std::string>{"keydown shift", "keydown win"}));
    // The modifier found down goes up with its key's release.
    feed(in, {{false, Qt::Key_Shift, kShiftL}});
    EXPECT_EQ(r.log.back(), "keyup shift");
    r.log.clear();
    // Shift has already gone up, so only Super differs from what is reported now, and only it is
    // released.
    in.focusIn(Qt::NoModifier);
    EXPECT_EQ(r.log, (std::vector<std::string>{"keyup win"}));
    r.log.clear();
    // The record and the report agree, so nothing is sent.
    in.focusIn(Qt::NoModifier);
    EXPECT_TRUE(r.log.empty());
}

// One wheel event in the two forms Qt reports. Each one used here fills a single form and leaves
// the other null.
struct Wheel {
    QPoint pixel;  // precise deltas; null for a wheel
    QPoint angle;  // eighths of a degree
};

TEST(InputCapture, Wheel) {
    // Fractions on both sides of a half show that the zoom point is rounded, not cut: 30.4 gives
    // 30 and 20.6 gives 21.
    const QPointF at(30.4, 20.6);
    const struct {
        const char* name;
        // Ctrl held turns wheel movement into zoom.
        bool ctrl;
        bool pannable;
        // Precise zoom adds up: 5 + 5 + 5 passes 12 and makes a step, and the -5 after it is too
        // little to step back. A wheel zooms by direction alone, so -240 is still one step, and
        // sideways movement zooms nothing.
        std::vector<Wheel> events;
        // Without Ctrl a pan is tried first, and a scroll follows only if it is refused. A click
        // of 120 pans by 60 and scrolls by 1. Precise movement counts in tenths: three times 4 is
        // 12, so the third event scrolls by 1.
        std::vector<std::string> want;
    } cases[] = {
        {"precise zoom gathers 12 before a step",
         true,
         false,
         {{{0, 5}, {}}, {{0, 5}, {}}, {{0, 5}, {}}, {{0, -5}, {}}},
         {"zoom 1 at 30,21"}},
        {"precise zoom backwards",
         true,
         false,
         {{{0, -7}, {}}, {{0, -7}, {}}},
         {"zoom -1 at 30,21"}},
        {"a wheel click zooms one step each way",
         true,
         false,
         {{{}, {0, 120}}, {{}, {0, -240}}, {{}, {120, 0}}},
         {"zoom 1 at 30,21", "zoom -1 at 30,21"}},
        {"precise scrolling carries tenths",
         false,
         false,
         {{{0, 4}, {}}, {{0, 4}, {}}, {{0, 4}, {}}},
         {"pan 0 -4", "pan 0 -4", "pan 0 -4", "scroll 1"}},
        {"wheel clicks scroll whole",
         false,
         false,
         {{{}, {0, 240}}, {{}, {0, -120}}},
         {"pan 0 -120", "scroll 2", "pan 0 60", "scroll -1"}},
        {"sideways only pans", false, false, {{{}, {120, 0}}}, {"pan -60 0"}},
        {"a zoomed picture pans instead of scrolling",
         false,
         true,
         {{{}, {0, 120}}, {{0, 30}, {}}},
         {"pan 0 -60", "pan 0 -30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder r;
        r.pannable = c.pannable;
        ui::InputCapture in(r);
        in.setView({200, 100}, 1);
        // Ctrl goes down through a real key event, as the capture would learn of it in use; the
        // log is then cleared so its keydown stays out of the expected lines.
        if (c.ctrl) feed(in, {{true, Qt::Key_Control, kCtrlL}});
        r.log.clear();
        for (const Wheel& w : c.events)
            in.wheel(at, w.pixel, w.angle);
        EXPECT_EQ(r.log, c.want);
    }
}

TEST(InputCapture, WheelZoomAtDevicePixels) {
    Recorder r;
    ui::InputCapture in(r);
    in.setView({200, 100}, 2);
    feed(in, {{true, Qt::Key_Control, kCtrlL}});
    r.log.clear();
    // Scaling comes before rounding: 10.25 * 2 is 20.5, which rounds to 21, and 5.5 * 2 is 11.
    // Rounding first would give 20 for x.
    in.wheel(QPointF(10.25, 5.5), {}, {0, 120});
    EXPECT_EQ(r.log, (std::vector<std::string>{"zoom 1 at 21,11"}));
}

TEST(InputCapture, Buttons) {
    Recorder r;
    ui::InputCapture in(r);
    in.setView({200, 100}, 1);
    // Off the picture (x >= 100): a press sends nothing, releases still go.
    in.mousePress(Qt::LeftButton, {150, 10});
    // A release goes out whether or not its press did, even for the right button that was never
    // pressed here. Otherwise a button pressed on the picture and let go beside it would stay down
    // on the host.
    in.mouseRelease(Qt::LeftButton);
    in.mouseRelease(Qt::RightButton);
    in.mouseMove({150, 10});
    EXPECT_EQ(r.log, (std::vector<std::string>{"release left", "release right"}));
    r.log.clear();
    in.mouseMove({50, 25});
    // A press on the picture sends the position first, so the click lands under the pointer even
    // if no move came before it.
    in.mousePress(Qt::MiddleButton, {10, 20});
    in.mouseRelease(Qt::MiddleButton);
    // The Back button isn't one that gets sent, so even the position that a press would bring is
    // left out.
    in.mousePress(Qt::BackButton, {10, 20});
    in.mouseRelease(Qt::BackButton);
    EXPECT_EQ(r.log, (std::vector<std::string>{"moveto 50,25", "moveto 10,20", "press middle",
                                               "release middle"}));
}

}  // namespace
