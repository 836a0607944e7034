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
#include "x11/trap.h"

namespace platform {
namespace {

constexpr int kOffset = 7;
constexpr int kTolerance = 2;
constexpr auto kSettle = std::chrono::milliseconds(120);

// An XImage is freed through its own destroy function, not XFree.
struct ImageDestroyer {
    void operator()(XImage* img) const { XDestroyImage(img); }
};

bool hasExtension(Display* dpy, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, name, &opcode, &event, &error) != 0;
}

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
    const int dx = x + kOffset < DisplayWidth(dpy, screen) ? kOffset : -kOffset;
    XTestFakeMotionEvent(dpy, screen, x + dx, y, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(kSettle);
    int nx = 0, ny = 0;
    const bool seen = pointerAt(dpy, root, nx, ny);
    XTestFakeMotionEvent(dpy, screen, x, y, CurrentTime);
    XSync(dpy, False);
    return seen && std::abs(nx - (x + dx)) < kTolerance;
}

void screenProbe(Display* dpy, node::DisplayLook& out) {
    const Window root = DefaultRootWindow(dpy);
    int ev = 0, er = 0;
    int count = 1;
    if (XRRQueryExtension(dpy, &ev, &er)) {
        int n = 0;
        if (XRRMonitorInfo* m = XRRGetMonitors(dpy, root, True, &n)) XRRFreeMonitors(m);
        count = n;
    }
    x11::XErrorTrap trap(dpy);
    std::unique_ptr<XImage, ImageDestroyer> img(
        XGetImage(dpy, root, 0, 0, 1, 1, AllPlanes, ZPixmap));
    const int code = trap.Finish();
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
    if (!tryIt) return out;
    if (out.XTest) out.PointerMoved = pointerProbe(dpy.get());
    screenProbe(dpy.get(), out);
    return out;
}

}  // namespace

node::DisplayLook ProbeDisplay(const node::DisplayProbe& how) {
    const char* name = std::getenv("DISPLAY");
    node::DisplayLook unreached;
    if (name == nullptr || *name == '\0') {
        unreached.Unreached = "нет дисплея X (DISPLAY не задан)";
        return unreached;
    }
    // XOpenDisplay waits with no time limit of its own on a server that
    // takes the connection and never replies, so the server's first word
    // (a reply, or closing a connection that brought no credentials) is
    // awaited on a plain socket, and Xlib opens only a display that spoke
    // (or a name only Xlib reads).
    switch (x11::AskSetup(name, how.Limit).Said) {
        case x11::SetupAnswer::State::kSilent:
            unreached.Unreached = "X-сервер не ответил за отведённое время";
            unreached.Late = true;
            return unreached;
        case x11::SetupAnswer::State::kNoServer:
            unreached.Unreached = base::Format("дисплей X %s не открывается", name);
            return unreached;
        case x11::SetupAnswer::State::kUnknownName:
        case x11::SetupAnswer::State::kDropped:
        case x11::SetupAnswer::State::kAnswered:
            break;
    }
    return look(name, how.Try);
}

bool DisplayAnswers() {
    return x11::OpenDisplay({}).has_value();
}

}  // namespace platform
