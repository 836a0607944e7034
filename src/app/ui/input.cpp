/*
 * Mouse, wheel and key events of the picture view become RemoteCallbacks calls here, with
 * positions scaled by dpr_ to device pixels. A key press takes one of three ways: a modifier goes
 * through setModifiers, text through goText, and the rest through goKeyCode, with held_ marked so
 * that keyRelease can send the matching key-up. mods_ holds the modifiers counted as down, and
 * both the choice of text and the wheel's zoom depend on it. setView has to come before positions
 * are used, since size_ has no usable value until then.
 */
#include "app/ui/input.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <cmath>

#include "app/remote/keynames.h"

namespace ui {
namespace {

// Bit n is modifier number n of modifierOf, the same n that indexes modKeys_ and goes to
// goModifier; setModifiers relies on this match.
constexpr unsigned kShift = 1u << 0;
constexpr unsigned kCtrl = 1u << 1;
constexpr unsigned kAlt = 1u << 2;
constexpr unsigned kSuper = 1u << 3;

// Rounds half away from zero.
int roundAway(double v) {
    return static_cast<int>(std::lround(v));
}

// Control characters such as 0x08 or 0x7F are not text and go by keycode instead, as do characters
// from 0xF700 to 0xF8FF. Only the first UTF-16 unit is tested.
bool typesText(const QString& text) {
    if (text.isEmpty()) return false;
    const char16_t c = text.at(0).unicode();
    return c >= 0x20 && c != 0x7F && (c < 0xF700 || c > 0xF8FF);
}

// The X11 keycode of the physical key, whatever the layout made of it.
int keyCodeOf(const QKeyEvent& e) {
    return static_cast<int>(e.nativeScanCode());
}

}  // namespace

int modifierOf(int qtKey) {
    switch (qtKey) {
        case Qt::Key_Shift:
            return 0;
        case Qt::Key_Control:
            return 1;
        case Qt::Key_Alt:
            return 2;
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R:
            return 3;
        default:
            return -1;
    }
}

void InputCapture::setView(QSizeF size, double dpr) {
    size_ = size;
    // A ratio of zero would put every point at the origin, so 1 replaces it.
    dpr_ = dpr > 0 ? dpr : 1;
}

int InputCapture::backingW() const {
    return static_cast<int>(size_.width() * dpr_);
}
int InputCapture::backingH() const {
    return static_cast<int>(size_.height() * dpr_);
}

QPoint InputCapture::backing(QPointF pos) const {
    return {roundAway(pos.x() * dpr_), roundAway(pos.y() * dpr_)};
}

bool InputCapture::fraction(QPointF pos, double& fx, double& fy) const {
    const QPoint p = backing(pos);
    return cb_.goFraction(backingW(), backingH(), p.x(), p.y(), fx, fy);
}

void InputCapture::setModifiers(unsigned now) {
    // Releasing Super (Command) ends every chord made with it: the keys still
    // held go up first, in code order, so the other side never sees a key
    // outlive its modifier.
    if ((mods_ & kSuper) != 0 && (now & kSuper) == 0) {
        for (int code = 0; code < 256; ++code) {
            if (!held_[code]) continue;
            held_[code] = false;
            cb_.goKeyCode(code, false);
        }
    }
    // Only differences are sent: going from 1 (Shift) to 3 (Shift and Control) sends just
    // goModifier(1, true).
    for (int m = 0; m < 4; ++m) {
        const unsigned bit = 1u << m;
        if ((mods_ & bit) != (now & bit)) cb_.goModifier(m, (now & bit) != 0);
    }
    mods_ = now;
}

void InputCapture::keyPress(const QKeyEvent& e) {
    const int code = keyCodeOf(e);
    if (const int m = modifierOf(e.key()); m >= 0) {
        if (e.isAutoRepeat()) return;
        if (code >= 0 && code < 256) modKeys_[m][code] = true;
        setModifiers(mods_ | (1u << m));
        return;
    }
    // Shift is left out of the mask because the text already reflects it. This path leaves held_
    // alone, so a key pressed only as text sends nothing on release.
    if ((mods_ & (kCtrl | kAlt | kSuper)) == 0 && typesText(e.text())) {
        cb_.goText(e.text().toStdString());
        return;
    }
    if (cb_.goKeyCode(code, true) && code >= 0 && code < 256) held_[code] = true;
}

void InputCapture::keyRelease(const QKeyEvent& e) {
    if (e.isAutoRepeat()) return;
    const int code = keyCodeOf(e);
    if (const int m = modifierOf(e.key()); m >= 0) {
        auto& keys = modKeys_[m];
        if (code >= 0 && code < 256) keys[code] = false;
        // The key found down at focus-in was most likely this one.
        keys[0] = false;
        bool any = false;
        for (bool k : keys)
            any = any || k;
        if (!any) setModifiers(mods_ & ~(1u << m));
        return;
    }
    // A key that went as text, or that setModifiers already let go with Super, is not marked and
    // gets no key-up here.
    if (code < 0 || code >= 256 || !held_[code]) return;
    held_[code] = false;
    cb_.goKeyCode(code, false);
}

void InputCapture::focusIn(Qt::KeyboardModifiers now) {
    unsigned want = 0;
    if (now & Qt::ShiftModifier) want |= kShift;
    if (now & Qt::ControlModifier) want |= kCtrl;
    if (now & Qt::AltModifier) want |= kAlt;
    if (now & Qt::MetaModifier) want |= kSuper;
    // The keys behind a modifier found down are not known: code 0 (never a
    // real X11 keycode) stands for them until the modifier goes up.
    for (int m = 0; m < 4; ++m) {
        // A modifier already in mods_ keeps its recorded codes; only one newly found down gets the
        // code 0 mark.
        auto& keys = modKeys_[m];
        if ((want & (1u << m)) == 0) {
            keys.fill(false);
        } else if ((mods_ & (1u << m)) == 0) {
            keys[0] = true;
        }
    }
    setModifiers(want);
}

void InputCapture::releaseEverything() {
    forgetHeld();
    cb_.goFocusLost();
}

void InputCapture::forgetHeld() {
    held_.fill(false);
    for (auto& keys : modKeys_)
        keys.fill(false);
    mods_ = 0;
}

void InputCapture::wheel(const QWheelEvent& e) {
    wheel(e.position(), e.pixelDelta(), e.angleDelta());
}

void InputCapture::wheel(QPointF pos, QPoint pixelDelta, QPoint angleDelta) {
    const bool precise = !pixelDelta.isNull();
    const double dx = precise ? pixelDelta.x() : angleDelta.x() / 120.0;
    const double dy = precise ? pixelDelta.y() : angleDelta.y() / 120.0;

    if ((mods_ & kCtrl) != 0) {
        int step = 0;
        if (precise) {
            // Pixel deltas add up until they reach kZoomStep: 5, 5 and 5 give one step at 15, and
            // the surplus 3 is dropped as the sum restarts at 0.
            zoomAcc_ += dy;
            if (zoomAcc_ >= kZoomStep) {
                step = 1;
            } else if (zoomAcc_ <= -kZoomStep) {
                step = -1;
            } else {
                return;
            }
            zoomAcc_ = 0;
        } else {
            if (dy == 0) return;
            step = dy > 0 ? 1 : -1;
        }
        const QPoint p = backing(pos);
        cb_.goZoomWheel(step, p.x(), p.y());
        return;
    }

    // A click pans 60 logical pixels, so at dpr_ 2 one click up becomes goPanBy(0, -120).
    const double panX = precise ? dx : 60 * dx;
    const double panY = precise ? dy : 60 * dy;
    if (cb_.goPanBy(roundAway(-panX * dpr_), roundAway(-panY * dpr_))) return;
    // Horizontal wheel movement only ever pans.
    scrollCarry_ += precise ? dy / 10 : dy;
    // Truncating toward zero works alike both ways: 2.5 scrolls 2 and carries 0.5, -2.5 scrolls -2
    // and carries -0.5.
    const int n = static_cast<int>(std::trunc(scrollCarry_));
    if (n != 0) {
        scrollCarry_ -= n;
        cb_.goScroll(n);
    }
}

void InputCapture::mouseMove(QPointF pos) {
    double fx = 0, fy = 0;
    if (fraction(pos, fx, fy)) cb_.goPointer(fx, fy);
}

namespace {
const char* buttonName(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton:
            return "left";
        case Qt::RightButton:
            return "right";
        case Qt::MiddleButton:
            return "middle";
        default:
            return nullptr;
    }
}
}  // namespace

void InputCapture::mousePress(Qt::MouseButton b, QPointF pos) {
    const char* name = buttonName(b);
    if (name == nullptr) return;
    double fx = 0, fy = 0;
    if (!fraction(pos, fx, fy)) return;
    // The pointer goes first, so that the click lands at the press position and not at the last
    // reported move.
    cb_.goPointer(fx, fy);
    cb_.goButton(name, true);
}

void InputCapture::mouseRelease(Qt::MouseButton b) {
    // A release goes also off the picture: the press it ends may have been on it.
    if (const char* name = buttonName(b)) cb_.goButton(name, false);
}

}  // namespace ui
