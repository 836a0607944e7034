// Input capture of the remote-control window: turns the picture view's
// mouse, wheel, key and focus events into the core's input callbacks.
//
// Keys: a key whose event carries text goes as text while Control, Alt and
// Super are up (Shift and AltGr only choose the character); every other key
// goes by its X11 keycode when it has a name, and is remembered as held so
// its release, or a release of everything, sends the key-up. Modifiers
// (Shift, Control, Alt, Super = 0..3; Super plays the Command key) are told
// from modifier key events, left and right alike, and resynced from the
// keyboard state when the window gets focus. Auto-repeat presses are sent
// again; auto-repeat releases are ignored.
//
// Wheel: with Control it zooms (Super with the wheel belongs to the window
// manager); otherwise it pans a zoomed picture and, when that cannot move,
// scrolls the other computer in whole clicks, carrying the remainder.
//
// Qt thread only. The state outlives a window: one capture per process.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <Qt>
#include <array>
#include <cstdint>

#include "app/remote/windowapi.h"

class QKeyEvent;
class QWheelEvent;

namespace ui {

class InputCapture {
  public:
    static constexpr double kZoomStep = 12;  // precise wheel distance per zoom step

    explicit InputCapture(app::RemoteCallbacks& cb) : cb_(cb) {}

    // The picture view's size in logical pixels and its device pixel ratio.
    void setView(QSizeF size, double dpr);

    void keyPress(const QKeyEvent& e);
    void keyRelease(const QKeyEvent& e);
    // Pixel deltas when the device has them (precise), else wheel angles in
    // eighths of a degree (120 per click).
    void wheel(QPointF pos, QPoint pixelDelta, QPoint angleDelta);
    void wheel(const QWheelEvent& e);
    void mouseMove(QPointF pos);
    void mousePress(Qt::MouseButton b, QPointF pos);
    void mouseRelease(Qt::MouseButton b);
    // The window got focus: modifiers down now count as pressed (and go
    // across), those that went up meanwhile as released.
    void focusIn(Qt::KeyboardModifiers now);
    // Focus left or the window closed: the key table and modifiers are
    // cleared and the core releases what it still holds.
    void releaseEverything();
    // The connection was lost: forget, without sending anything.
    void forgetHeld();

    bool heldForTests(int code) const { return code >= 0 && code < 256 && held_[code]; }
    unsigned modifiersForTests() const { return mods_; }

  private:
    // The fractions of a point, false when it is off the picture.
    bool fraction(QPointF pos, double& fx, double& fy) const;
    QPoint backing(QPointF pos) const;
    int backingW() const;
    int backingH() const;
    void setModifiers(unsigned now);

    app::RemoteCallbacks& cb_;
    QSizeF size_;
    double dpr_ = 1;
    std::array<bool, 256> held_{};
    // Modifier key codes down per modifier, so that a release of the left
    // key while the right one is down keeps the modifier.
    std::array<std::array<bool, 256>, 4> modKeys_{};
    unsigned mods_ = 0;  // bit n: modifier n is down
    double zoomAcc_ = 0;
    double scrollCarry_ = 0;
};

// The modifier number of a modifier key, -1 for any other key (AltGr and
// Caps Lock included).
int modifierOf(int qtKey);

}  // namespace ui
