/*
 * Finds out whether the X server named by DISPLAY lets a client in and, if so, what that display
 * can do. ProbeDisplay first calls ReachDisplay, which asks under a time limit; an answer other
 * than open becomes text through Unreached and ends the probe. Otherwise look opens the display
 * through Xlib and records its extensions. When a trial is wanted, it also moves the pointer and
 * reads one pixel of the screen.
 */
#include "platform/displayprobe.h"

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "base/format.h"
#include "x11/display.h"
#include "x11/own.h"
#include "x11/setup.h"
#include "x11/trap.h"

namespace platform {
namespace {

constexpr int kOffset = 7;
// The comparison is strict, so the pointer may land at most 1 pixel off.
constexpr int kTolerance = 2;
// How long the pointer stays displaced before its position is read back.
constexpr auto kSettle = std::chrono::milliseconds(120);

// An XImage is freed through its own destroy function, not XFree.
struct ImageDestroyer {
    void operator()(XImage* img) const { XDestroyImage(img); }
};

// Only presence matters here; Xlib insists on the three output arguments, which are dropped.
bool hasExtension(Display* dpy, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, name, &opcode, &event, &error) != 0;
}

// Gives the position relative to root; false when the pointer is on a different screen from root.
bool pointerAt(Display* dpy, Window root, int& x, int& y) {
    Window r = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    return XQueryPointer(dpy, root, &r, &child, &x, &y, &wx, &wy, &mask) == True;
}

// Moves the pointer by 7 pixels through XTEST, looks where it went, and puts
// it back. Near the right edge it moves left instead, since the server would
// clamp a move past the edge and the probe would fail on a working display.
bool pointerProbe(Display* dpy) {
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    int x = 0, y = 0;
    if (!pointerAt(dpy, root, x, y)) return false;
    // On a screen 1920 wide, x = 1912 goes right to 1919, the last column, while x = 1913 would
    // reach 1920 and so goes left to 1906.
    const int dx = x + kOffset < DisplayWidth(dpy, screen) ? kOffset : -kOffset;
    XTestFakeMotionEvent(dpy, screen, x + dx, y, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(kSettle);
    int nx = 0, ny = 0;
    // Kept instead of returning at once, so the pointer is put back even when this query fails.
    const bool seen = pointerAt(dpy, root, nx, ny);
    XTestFakeMotionEvent(dpy, screen, x, y, CurrentTime);
    XSync(dpy, False);
    // Only x is compared, as the move leaves y alone: for a target of 1906, 1905 to 1907 pass.
    return seen && std::abs(nx - (x + dx)) < kTolerance;
}

void screenProbe(Display* dpy, node::DisplayLook& out) {
    const Window root = DefaultRootWindow(dpy);
    int ev = 0, er = 0;
    // Without RandR the display counts as one screen.
    int count = 1;
    if (XRRQueryExtension(dpy, &ev, &er)) {
        int n = 0;
        // True asks for active monitors only; the list is freed straight away because just its
        // length is used.
        if (XRRMonitorInfo* m = XRRGetMonitors(dpy, root, True, &n)) XRRFreeMonitors(m);
        count = n;
    }
    // A failed XGetImage raises a protocol error, which Xlib's default handler answers by ending
    // the process, so the trap must be in place before the call.
    x11::XErrorTrap trap(dpy);
    std::unique_ptr<XImage, ImageDestroyer> img(
        XGetImage(dpy, root, 0, 0, 1, 1, AllPlanes, ZPixmap));
    const int code = trap.Finish();
    // An unreadable screen reports 0 screens whatever RandR counted.
    if (!img || code != 0) {
        out.Screens = 0;
        out.ScreenWhy = "X-сервер не отдаёт изображение экрана";
        return;
    }
    out.Screens = count;
    if (count <= 0) out.ScreenWhy = "X-сервер отдаёт пустой список экранов";
}

node::DisplayLook look(const std::string& name, bool tryIt) {
    node::DisplayLook out;
    auto opened = x11::OpenDisplay(name);
    if (!opened) {
        out.Unreached = base::Format("дисплей X %s не открывается", name);
        return out;
    }
    const x11::DisplayPtr dpy = std::move(*opened);
    out.Damage = hasExtension(dpy.get(), "DAMAGE");
    out.XFixes = hasExtension(dpy.get(), "XFIXES");
    int ev = 0, er = 0, major = 0, minor = 0;
    out.XTest = XTestQueryExtension(dpy.get(), &ev, &er, &major, &minor) != 0;
    // Without a trial the pointer is not disturbed, and the pointer and screen fields keep their
    // defaults.
    if (!tryIt) return out;
    if (out.XTest) out.PointerMoved = pointerProbe(dpy.get());
    screenProbe(dpy.get(), out);
    return out;
}

}  // namespace

node::DisplayReach ReachDisplay(std::chrono::milliseconds limit) {
    node::DisplayReach reach;
    const char* name = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like a missing one: the default result goes back with no name
    // filled in.
    if (name == nullptr || *name == '\0') return reach;
    reach.Name = name;
    using State = x11::SetupAnswer::State;
    const x11::SetupAnswer said = x11::AskSetup(reach.Name, limit);
    switch (said.Said) {
        case State::kAccepted:
            reach.Said = node::DisplayReach::State::kOpen;
            break;
        case State::kSilent:
            reach.Said = node::DisplayReach::State::kLate;
            break;
        case State::kRefused:
            reach.Said = node::DisplayReach::State::kRefused;
            reach.Reason = said.Refusal.value_or("");
            break;
        case State::kNoScreen:
            reach.Said = node::DisplayReach::State::kNoScreen;
            reach.Screens = said.Screens;
            break;
        // These three outcomes are merged, so the report gives one message for all of them.
        case State::kBadName:
        case State::kNoServer:
        case State::kDropped:
            reach.Said = node::DisplayReach::State::kNoServer;
            break;
    }
    return reach;
}

std::string Unreached(const node::DisplayReach& reach) {
    switch (reach.Said) {
        case node::DisplayReach::State::kUnset:
            return "нет дисплея X (DISPLAY не задан)";
        case node::DisplayReach::State::kLate:
            return "X-сервер не ответил за отведённое время";
        case node::DisplayReach::State::kNoServer:
            return base::Format("дисплей X %s не открывается", reach.Name);
        case node::DisplayReach::State::kRefused:
            return base::Format("X-сервер дисплея X %s не пускает: %s", reach.Name, reach.Reason);
        case node::DisplayReach::State::kNoScreen:
            return base::Format("у X-сервера дисплея X %s нет такого экрана: экранов у него %d",
                                reach.Name, reach.Screens);
        // An open display has no reason to report and ends at the empty string below.
        case node::DisplayReach::State::kOpen:
            break;
    }
    return "";
}

node::DisplayLook ProbeDisplay(const node::DisplayProbe& how) {
    const node::DisplayReach reach = ReachDisplay(how.Limit);
    if (!reach.Open()) {
        node::DisplayLook unreached;
        unreached.Unreached = Unreached(reach);
        unreached.Late = reach.Said == node::DisplayReach::State::kLate;
        return unreached;
    }
    // Passes on the name just asked about instead of reading DISPLAY again, so both steps concern
    // the same display.
    return look(reach.Name, how.Try);
}

}  // namespace platform
