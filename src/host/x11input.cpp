#include "host/x11input.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "host/monitors.h"
#include "host/sparekeys.h"
#include "x11/display.h"
#include "x11/own.h"
#include "x11/trap.h"

namespace host {

using node::Button;
using node::Monitor;
using node::MonitorRect;
using node::MoveTarget;
using node::Point;
using node::PointIn;
using node::Rect;

namespace {

using Clock = std::chrono::steady_clock;

struct KeyName {
    std::string_view name;
    KeySym sym;
    bool modifier;
};

// The key names the viewer sends. "delete" is the forward delete key;
// "win" and "lwin" the left Super key, "rwin" the right one; "alt" the left
// Alt key.
constexpr std::array kKeys{
    KeyName{"enter", XK_Return, false},
    KeyName{"backspace", XK_BackSpace, false},
    KeyName{"esc", XK_Escape, false},
    KeyName{"tab", XK_Tab, false},
    KeyName{"space", XK_space, false},
    KeyName{"delete", XK_Delete, false},
    KeyName{"insert", XK_Insert, false},
    KeyName{"home", XK_Home, false},
    KeyName{"end", XK_End, false},
    KeyName{"pgup", XK_Prior, false},
    KeyName{"pgdn", XK_Next, false},
    KeyName{"left", XK_Left, false},
    KeyName{"up", XK_Up, false},
    KeyName{"right", XK_Right, false},
    KeyName{"down", XK_Down, false},
    KeyName{"capslock", XK_Caps_Lock, false},
    KeyName{"f1", XK_F1, false},
    KeyName{"f2", XK_F2, false},
    KeyName{"f3", XK_F3, false},
    KeyName{"f4", XK_F4, false},
    KeyName{"f5", XK_F5, false},
    KeyName{"f6", XK_F6, false},
    KeyName{"f7", XK_F7, false},
    KeyName{"f8", XK_F8, false},
    KeyName{"f9", XK_F9, false},
    KeyName{"f10", XK_F10, false},
    KeyName{"f11", XK_F11, false},
    KeyName{"f12", XK_F12, false},
    KeyName{"ctrl", XK_Control_L, true},
    KeyName{"shift", XK_Shift_L, true},
    KeyName{"alt", XK_Alt_L, true},
    KeyName{"win", XK_Super_L, true},
    KeyName{"lwin", XK_Super_L, true},
    KeyName{"rwin", XK_Super_R, true},
    // Media keys.
    KeyName{"playpause", XF86XK_AudioPlay, false},
    KeyName{"next", XF86XK_AudioNext, false},
    KeyName{"prev", XF86XK_AudioPrev, false},
    KeyName{"mute", XF86XK_AudioMute, false},
    KeyName{"volup", XF86XK_AudioRaiseVolume, false},
    KeyName{"voldown", XF86XK_AudioLowerVolume, false},
};

std::optional<KeyName> lookupKey(std::string_view name) {
    for (const KeyName& k : kKeys) {
        if (k.name == name) return k;
    }
    // "a".."z" and "0".."9": their keysyms are their ASCII codes.
    if (name.size() == 1 &&
        ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= '0' && name[0] <= '9'))) {
        return KeyName{name, static_cast<KeySym>(name[0]), false};
    }
    return std::nullopt;
}

bool isModifierSym(KeySym s) {
    for (const KeyName& k : kKeys) {
        if (k.modifier && k.sym == s) return true;
    }
    return false;
}

// The keysym that types code point c; 0 for control characters that have
// no key.
KeySym keysymFor(char32_t c) {
    if (c == '\n' || c == '\r') return XK_Return;
    if (c == '\t') return XK_Tab;
    if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) return 0;
    // Latin-1 keysyms are the code points themselves; everything else has a
    // Unicode keysym.
    if (c < 0x100) return static_cast<KeySym>(c);
    return 0x01000000 | static_cast<KeySym>(c);
}

struct KeyboardFreer {
    void operator()(XkbDescPtr d) const { XkbFreeKeyboard(d, 0, True); }
};
using KeyboardPtr = std::unique_ptr<XkbDescRec, KeyboardFreer>;

struct Stroke {
    int code = 0;
    bool shift = false;
};

// Whether Shift alone selects level 2 of the key's type in group g.
bool shiftGivesLevel2(XkbDescPtr xkb, int code, int g) {
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, g);
    if (type == nullptr) return false;
    for (int i = 0; i < type->map_count; ++i) {
        const XkbKTMapEntryRec& e = type->map[i];
        if (e.active && e.mods.mask == ShiftMask && e.level == 1) return true;
    }
    return false;
}

// A keycode that types sym in group without any modifier, or with Shift.
// Spare keycodes are left to SpareKeys.
std::optional<Stroke> findInMap(XkbDescPtr xkb, KeySym sym, int group, const SpareKeys& spare) {
    if (xkb == nullptr || xkb->map == nullptr) return std::nullopt;
    for (int level = 0; level < 2; ++level) {
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (spare.Has(code)) continue;
            const int groups = XkbKeyNumGroups(xkb, code);
            if (groups == 0) continue;
            const int g = group % groups;
            if (level >= XkbKeyGroupWidth(xkb, code, g)) continue;
            if (XkbKeySymEntry(xkb, code, level, g) != sym) continue;
            if (level == 1 && !shiftGivesLevel2(xkb, code, g)) continue;
            return Stroke{code, level == 1};
        }
    }
    return std::nullopt;
}

constexpr unsigned kAnyButton = Button1Mask | Button2Mask | Button3Mask;

unsigned buttonBit(Button b) {
    switch (b) {
        case Button::Right:
            return 2;
        case Button::Middle:
            return 4;
        case Button::Left:
            break;
    }
    return 1;
}

unsigned xButton(Button b) {
    switch (b) {
        case Button::Right:
            return 3;
        case Button::Middle:
            return 2;
        case Button::Left:
            break;
    }
    return 1;
}

}  // namespace

struct X11Input::Impl {
    Options opts;
    x11::DisplayPtr dpy;
    Window root = None;
    int rrEvent = -1;  // RandR's first event code, -1 without RandR
    // The server offers XTEST. Without it nothing is posted, not even the
    // keyboard map is touched.
    bool xtest = true;

    // Lock order: mu, then xmu. CursorPos takes only xmu.
    std::mutex mu;   // posting and every field below
    std::mutex xmu;  // the connection

    SpareKeys spare{{}, {}};
    std::map<KeySym, int> downCode;  // keys down through KeyDown: keysym to keycode
    unsigned buttons = 0;            // bit 0 left, 1 right, 2 middle
    std::optional<Point> lastPosted;
    // The delivery probe while its pixel is out (under mu): a relative move
    // made meanwhile starts from where the user's pointer was.
    std::optional<std::pair<Point, Point>> probing;  // origin, target
    bool posted = false;
    std::optional<Clock::time_point> probedAt;
    std::atomic<bool> verdict{true};  // also read without mu
    std::vector<Monitor> monitors;
    std::optional<Clock::time_point> monitorsAt;
    bool monitorsStale = true;

    struct Pointer {
        Point pos;
        unsigned mask = 0;
    };

    // Under xmu.
    Pointer query() {
        Window r = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(dpy.get(), root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return {};
        return {{rx, ry}, mask};
    }

    // Under mu and xmu: handles the events waiting on the connection.
    void pump() {
        while (XPending(dpy.get()) > 0) {
            XEvent ev;
            XNextEvent(dpy.get(), &ev);
            if (rrEvent >= 0 && ev.type == rrEvent + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&ev);
                monitorsStale = true;
            }
        }
    }

    // Under mu. The monitor list, read again at most once per MonitorsMaxAge
    // unless the screen changed.
    const std::vector<Monitor>& cachedMonitors() {
        std::lock_guard lx(xmu);
        pump();
        const auto now = Clock::now();
        if (monitorsStale || !monitorsAt || now - *monitorsAt >= opts.MonitorsMaxAge) {
            monitorsStale = false;
            monitors = DisplayMonitors(dpy.get());
            monitorsAt = now;
        }
        return monitors;
    }

    // Under mu. Where a move by (dx, dy) from base may go (MoveTarget).
    Point moveTarget(Point base, int dx, int dy) {
        const std::vector<Monitor>& ms = cachedMonitors();
        Rect screen;
        {
            std::lock_guard lx(xmu);
            const int n = DefaultScreen(dpy.get());
            screen.Right = DisplayWidth(dpy.get(), n);
            screen.Bottom = DisplayHeight(dpy.get(), n);
        }
        return MoveTarget(ms, screen, base, dx, dy);
    }

    // Under mu. The pointer position, or the last point moved to when the
    // pointer is still within 2 pixels of it.
    Point snapped() {
        Point cur;
        {
            std::lock_guard lx(xmu);
            cur = query().pos;
        }
        if (probing && cur == probing->second) cur = probing->first;
        if (lastPosted && std::abs(cur.X - lastPosted->X) < 2 &&
            std::abs(cur.Y - lastPosted->Y) < 2) {
            return *lastPosted;
        }
        return cur;
    }

    // Under mu.
    void moveTo(Point p) {
        std::lock_guard lx(xmu);
        XTestFakeMotionEvent(dpy.get(), -1, p.X, p.Y, CurrentTime);
        XSync(dpy.get(), False);
        posted = true;
        lastPosted = p;
    }

    // Under mu.
    void button(unsigned xbutton, bool down) {
        std::lock_guard lx(xmu);
        XTestFakeButtonEvent(dpy.get(), xbutton, down ? True : False, CurrentTime);
        XSync(dpy.get(), False);
        posted = true;
    }

    // Under mu and xmu.
    void key(int code, bool down) {
        XTestFakeKeyEvent(dpy.get(), static_cast<unsigned>(code), down ? True : False, CurrentTime);
        posted = true;
    }

    // Under mu and xmu: the keyboard map as it is now, and the active group.
    KeyboardPtr keyboard(int* group) {
        XkbStateRec state{};
        *group = XkbGetState(dpy.get(), XkbUseCoreKbd, &state) == Success ? state.group : 0;
        return KeyboardPtr(XkbGetMap(dpy.get(), XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    }

    // Under mu and xmu (lx): a spare keycode bound to sym (found, or bound
    // now). None when every spare keycode is pinned, there are none, or the
    // server refused the binding.
    std::optional<int> bindSpare(std::unique_lock<std::mutex>& lx, KeySym sym) {
        auto slot = spare.Take(static_cast<std::uint32_t>(sym), Clock::now());
        if (!slot) return std::nullopt;
        if (slot->Bind) {
            // Input is serialised anyway, so waiting keeps the order; the
            // connection is free meanwhile.
            if (slot->NotBefore > Clock::now()) {
                lx.unlock();
                std::this_thread::sleep_until(slot->NotBefore);
                lx.lock();
            }
            // Both levels, so that Shift held by someone else changes nothing.
            KeySym syms[2] = {sym, sym};
            x11::XErrorTrap trap(dpy.get());
            XChangeKeyboardMapping(dpy.get(), slot->Code, 2, syms, 1);
            if (trap.Finish() != 0) {
                spare.Forget(slot->Code);
                return std::nullopt;
            }
        }
        return slot->Code;
    }

    // Under mu and xmu (lx): a keycode for sym, binding a spare one when the
    // map has none. None when no keycode can carry it.
    std::optional<Stroke> strokeFor(std::unique_lock<std::mutex>& lx, XkbDescPtr xkb, KeySym sym,
                                    int group) {
        if (auto s = findInMap(xkb, sym, group, spare)) return s;
        if (auto code = bindSpare(lx, sym)) return Stroke{*code, false};
        return std::nullopt;
    }

    // Under mu.
    void keyDown(const KeyName& k) {
        std::unique_lock lx(xmu);
        int code = 0;
        if (auto it = downCode.find(k.sym); it != downCode.end()) {
            code = it->second;
        } else {
            int group = 0;
            KeyboardPtr xkb = keyboard(&group);
            auto s = strokeFor(lx, xkb.get(), k.sym, group);
            if (!s) return;
            code = s->code;
            downCode[k.sym] = code;
            if (spare.Has(code)) spare.Pin(code);
        }
        key(code, true);
        XSync(dpy.get(), False);
    }

    // Under mu.
    void keyUp(const KeyName& k) {
        std::lock_guard lx(xmu);
        int code = 0;
        if (auto it = downCode.find(k.sym); it != downCode.end()) {
            code = it->second;
            downCode.erase(it);
            if (spare.Has(code)) spare.Unpin(code);
        } else {
            int group = 0;
            KeyboardPtr xkb = keyboard(&group);
            if (auto s = findInMap(xkb.get(), k.sym, group, spare)) {
                code = s->code;
            } else if (auto c = spare.Find(static_cast<std::uint32_t>(k.sym))) {
                code = *c;
            } else {
                return;
            }
        }
        key(code, false);
        XSync(dpy.get(), False);
    }

    // Under mu.
    void type(std::string_view text) {
        std::vector<KeySym> syms;
        for (std::size_t i = 0; i < text.size();) {
            base::Rune r = base::DecodeRune(text, i);
            i += r.size;
            // A CR LF pair is one line break.
            if (r.value == '\r' && i < text.size() && text[i] == '\n') continue;
            if (KeySym sym = keysymFor(r.value); sym != 0) syms.push_back(sym);
        }
        if (syms.empty()) return;

        std::unique_lock lx(xmu);
        int group = 0;
        KeyboardPtr xkb = keyboard(&group);
        std::vector<int> mods;
        for (const auto& [sym, code] : downCode) {
            if (isModifierSym(sym)) mods.push_back(code);
        }
        for (int code : mods)
            key(code, false);
        const std::optional<Stroke> shift = findInMap(xkb.get(), XK_Shift_L, group, spare);

        // Stretch by stretch: first bind every keysym of the stretch that the
        // map lacks, then type it. An X client that is handed a new binding
        // in the middle of key events may look a key up in the map it had
        // before, so its key events all come after the bindings.
        std::vector<bool> unusable(syms.size(), false);
        for (std::size_t from = 0; from < syms.size();) {
            std::vector<int> pinned;
            std::size_t to = from;
            for (; to < syms.size(); ++to) {
                if (findInMap(xkb.get(), syms[to], group, spare)) continue;
                std::optional<int> code = spare.Find(static_cast<std::uint32_t>(syms[to]));
                if (!code) code = bindSpare(lx, syms[to]);
                if (!code) {
                    // Every spare keycode carries a keysym of this stretch:
                    // the next stretch starts here. Otherwise the keysym
                    // cannot be typed at all.
                    if (!pinned.empty()) break;
                    unusable[to] = true;
                    continue;
                }
                if (std::find(pinned.begin(), pinned.end(), *code) == pinned.end()) {
                    spare.Pin(*code);
                    pinned.push_back(*code);
                }
            }
            for (std::size_t i = from; i < to; ++i) {
                if (unusable[i]) continue;
                std::optional<Stroke> s = findInMap(xkb.get(), syms[i], group, spare);
                if (!s) {
                    // Bound above; taking it again counts this use.
                    auto slot = spare.Take(static_cast<std::uint32_t>(syms[i]), Clock::now());
                    if (!slot || slot->Bind) continue;
                    s = Stroke{slot->Code, false};
                }
                const bool withShift = s->shift && shift.has_value();
                if (withShift) key(shift->code, true);
                key(s->code, true);
                key(s->code, false);
                if (withShift) key(shift->code, false);
            }
            XSync(dpy.get(), False);
            for (int code : pinned)
                spare.Unpin(code);
            from = to;
        }
        for (int code : mods)
            key(code, true);
        XSync(dpy.get(), False);
    }

    struct Probe {
        Point origin, target;
    };

    // Under mu: a move of one pixel whose arrival tells that injected input
    // reaches the screen; none while a button is down.
    std::optional<Probe> probeBegin() {
        if (buttons != 0) return std::nullopt;
        Pointer p;
        {
            std::lock_guard lx(xmu);
            p = query();
        }
        if ((p.mask & kAnyButton) != 0) return std::nullopt;
        Point target = moveTarget(p.pos, 1, 0);
        if (target.X == p.pos.X) target = moveTarget(p.pos, -1, 0);
        if (target.X == p.pos.X) return std::nullopt;
        const std::optional<Point> last = lastPosted;
        moveTo(target);
        posted = false;  // the probe is not input
        lastPosted = last;
        probing.emplace(p.pos, target);
        return Probe{p.pos, target};
    }

    // Under mu: true when the pointer left the origin. Moves it back unless
    // the user has moved it meanwhile or holds a button. A pointer still at
    // the origin is sent there too: input the server holds back reaches the
    // pointer later, and the move back, queued behind the probe, undoes it.
    bool probeEnd(const Probe& pr) {
        probing.reset();
        Pointer p;
        {
            std::lock_guard lx(xmu);
            p = query();
        }
        if (buttons == 0 && (p.mask & kAnyButton) == 0 &&
            (p.pos == pr.target || p.pos == pr.origin)) {
            const bool was = posted;
            moveTo(pr.origin);
            posted = was;
        }
        return p.pos != pr.origin;
    }
};

base::Result<std::unique_ptr<X11Input>> X11Input::Open(Options opts) {
    auto x = std::make_unique<Impl>();
    const char* name = opts.DisplayName.empty() ? nullptr : opts.DisplayName.c_str();
    auto opened = x11::OpenDisplay(opts.DisplayName);
    if (!opened) return base::Fail(opened.error());
    x->dpy = std::move(*opened);
    ::Display* dpy = x->dpy.get();
    x->root = DefaultRootWindow(dpy);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
        x->xtest = false;
        x->opts = std::move(opts);
        return std::unique_ptr<X11Input>(new X11Input(std::move(x)));
    }
    int op = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(dpy, &op, &ev, &err, &major, &minor)) {
        return base::Fail(
            base::Errorf("на X-дисплее %q нет расширения XKEYBOARD", XDisplayName(name)));
    }
    if (x11::QueryRandR(dpy, ev, err)) {
        x->rrEvent = ev;
        XRRSelectInput(dpy, x->root, RRScreenChangeNotifyMask);
    }

    // Keycodes without any keysym are free to lend.
    int minCode = 0, maxCode = 0, per = 0;
    XDisplayKeycodes(dpy, &minCode, &maxCode);
    std::vector<int> spare;
    x11::XPtr<KeySym> map(
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per));
    for (int code = minCode; map != nullptr && code <= maxCode; ++code) {
        bool empty = true;
        for (int i = 0; i < per && empty; ++i)
            empty = map.get()[(code - minCode) * per + i] == NoSymbol;
        if (empty) spare.push_back(code);
    }
    x->spare = SpareKeys(std::move(spare), opts.RebindAfter);
    XSync(dpy, False);
    x->opts = std::move(opts);
    return std::unique_ptr<X11Input>(new X11Input(std::move(x)));
}

X11Input::X11Input(std::unique_ptr<Impl> impl) : x_(std::move(impl)) {}

X11Input::~X11Input() {
    std::lock_guard l(x_->mu);
    std::lock_guard lx(x_->xmu);
    ::Display* dpy = x_->dpy.get();
    for (Button b : {Button::Left, Button::Right, Button::Middle}) {
        if ((x_->buttons & buttonBit(b)) != 0)
            XTestFakeButtonEvent(dpy, xButton(b), False, CurrentTime);
    }
    for (const auto& [sym, code] : x_->downCode)
        x_->key(code, false);
    for (int code : x_->spare.Bound()) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(dpy, code, 1, &none, 1);
    }
    XSync(dpy, False);
}

void X11Input::Combo(const std::vector<std::string>& names) {
    std::vector<std::string_view> pressed;
    for (const std::string& n : names) {
        if (KeyDown(n)) pressed.push_back(n);
    }
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it)
        KeyUp(*it);
}

Point X11Input::CursorPos() {
    std::lock_guard lx(x_->xmu);
    return x_->query().pos;
}

bool X11Input::Delivered() {
    // Without XTEST nothing ever arrives: no probe to make.
    if (!x_->xtest) return false;
    // While input is being posted (a long text, say) the last verdict stands:
    // every session asks before each line it writes, and none should wait for
    // another viewer's typing.
    std::unique_lock l(x_->mu, std::try_to_lock);
    if (!l.owns_lock()) return x_->verdict.load();
    const auto now = Clock::now();
    if (x_->probedAt && now - *x_->probedAt < x_->opts.ProbeEvery) return x_->verdict;
    if (!x_->posted) return x_->verdict;
    x_->posted = false;
    x_->probedAt = now;
    auto probe = x_->probeBegin();
    if (!probe) {
        x_->verdict = true;
        return true;
    }
    // Commands keep flowing while the server handles the probe.
    l.unlock();
    std::this_thread::sleep_for(x_->opts.ProbeWait);
    l.lock();
    const bool verdict = x_->probeEnd(*probe);
    x_->verdict = verdict;
    return verdict;
}

bool X11Input::Lost() const {
    return x11::Lost(x_->dpy.get());
}

bool X11Input::KnownKey(std::string_view name) {
    return lookupKey(name).has_value();
}

bool X11Input::KeyDown(std::string_view name) {
    auto k = lookupKey(name);
    if (!k) return false;
    if (!x_->xtest) return true;
    std::lock_guard l(x_->mu);
    x_->keyDown(*k);
    return true;
}

bool X11Input::KeyUp(std::string_view name) {
    auto k = lookupKey(name);
    if (!k) return false;
    if (!x_->xtest) return true;
    std::lock_guard l(x_->mu);
    x_->keyUp(*k);
    return true;
}

bool X11Input::KeyTap(std::string_view name) {
    if (!KeyDown(name)) return false;
    KeyUp(name);
    return true;
}

void X11Input::MoveBy(int dx, int dy) {
    if (!x_->xtest) return;
    std::lock_guard l(x_->mu);
    const Point base = x_->snapped();
    x_->moveTo(x_->moveTarget(base, dx, dy));
}

void X11Input::MoveTo(int monitor, double fx, double fy) {
    if (!x_->xtest) return;
    std::lock_guard l(x_->mu);
    auto r = MonitorRect(x_->cachedMonitors(), monitor);
    if (!r) return;
    x_->moveTo(PointIn(*r, fx, fy));
}

void X11Input::Press(Button b) {
    if (!x_->xtest) return;
    std::lock_guard l(x_->mu);
    x_->buttons |= buttonBit(b);
    x_->button(xButton(b), true);
}

void X11Input::Release(Button b) {
    if (!x_->xtest) return;
    std::lock_guard l(x_->mu);
    x_->buttons &= ~buttonBit(b);
    x_->button(xButton(b), false);
}

void X11Input::Scroll(int n) {
    if (n == 0 || !x_->xtest) return;
    const unsigned wheel = n > 0 ? 4 : 5;
    const int clicks =
        n > 0 ? std::min(n, kMaxScrollLines) : (n < -kMaxScrollLines ? kMaxScrollLines : -n);
    std::lock_guard l(x_->mu);
    std::lock_guard lx(x_->xmu);
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(x_->dpy.get(), wheel, True, CurrentTime);
        XTestFakeButtonEvent(x_->dpy.get(), wheel, False, CurrentTime);
    }
    XSync(x_->dpy.get(), False);
    x_->posted = true;
}

void X11Input::Type(std::string_view text) {
    if (text.empty() || !x_->xtest) return;
    std::lock_guard l(x_->mu);
    x_->type(text);
}

}  // namespace host
