#include "host/x11display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <cmath>
#include <mutex>
#include <optional>
#include <sstream>

#include "base/format.h"
#include "base/log.h"
#include "host/cursorkind.h"
#include "host/logindbus.h"
#include "host/monitors.h"
#include "x11/display.h"
#include "x11/own.h"
#include "x11/trap.h"

namespace host {

using node::CursorShot;
using node::kCursorArrow;
using node::Monitor;
using node::Point;

struct X11Display::Impl {
    Options opts;

    std::mutex xmu;       // the connection: the fields up to mu
    x11::DisplayPtr dpy;  // null while the X server is away
    Window root = None;
    bool xfixes = false;  // version 2 or later: cursor images carry names
    bool saver = false;   // MIT-SCREEN-SAVER 1.1 or later: suspend
    bool dpms = false;
    bool suspended = false;  // the screen saver is held off on this connection
    std::optional<std::chrono::steady_clock::time_point> reopenedAt;

    std::mutex mu;  // the fields below
    int awakeHolders = 0;
    std::uint16_t cursorKind = 0;  // last kind seen while visible

    // The lock answer has a lock of its own: asking logind can take up to
    // its time limit, and the cursor must not wait for that.
    std::mutex lockMu;
    bool locked = false;
    std::optional<std::chrono::steady_clock::time_point> lockedAt;
    std::unique_ptr<LogindBus> bus;  // null until the bus could be reached

    // Under lockMu.
    bool askLocked() {
        if (bus && !bus->Connected()) bus.reset();
        if (!bus) {
            if (auto b = LogindBus::Open(opts.LockQueryLimit)) bus = std::move(*b);
        }
        if (bus) {
            auto answer = bus->Locked();
            // Without an answer from logind (none runs, or this user has no
            // session) nothing could lock the session for us to see:
            // streaming goes on.
            if (answer || bus->Connected()) return answer.value_or(false);
            bus.reset();
        }
        // "auto" is this process's session, or the user's graphical session
        // when the process runs outside one (a user service).
        auto out = opts.Run(
            {"loginctl", "show-session", "auto", "--property=LockedHint", "--property=Active"},
            opts.LockQueryLimit);
        return out.has_value() && LockedFromSessionProperties(*out);
    }

    // Under xmu. Takes a new connection and learns its extensions.
    void adopt(x11::DisplayPtr d) {
        dpy = std::move(d);
        ::Display* c = dpy.get();
        root = DefaultRootWindow(c);
        int ev = 0, err = 0, major = 0, minor = 0;
        xfixes = XFixesQueryExtension(c, &ev, &err) && XFixesQueryVersion(c, &major, &minor) &&
                 major >= 2;
        saver = XScreenSaverQueryExtension(c, &ev, &err) &&
                XScreenSaverQueryVersion(c, &major, &minor) &&
                (major > 1 || (major == 1 && minor >= 1));
        dpms = DPMSQueryExtension(c, &ev, &err) != 0;
    }

    // Under xmu. The connection, or null while the X server is away. A lost
    // connection is dropped, and a new one tried at most once per
    // ReopenEvery, so the host comes back with its display.
    ::Display* conn() {
        if (dpy && x11::Lost(dpy.get())) {
            base::Logf("Дисплей: X-сервер %q пропал, ждём его возвращения",
                       DisplayString(dpy.get()));
            dpy.reset();
        }
        if (dpy) return dpy.get();
        const auto now = opts.Now();
        if (reopenedAt && now - *reopenedAt < opts.ReopenEvery) return nullptr;
        reopenedAt = now;
        auto opened = x11::OpenDisplay(opts.DisplayName);
        if (!opened) return nullptr;
        adopt(std::move(*opened));
        base::Logf("Дисплей: X-сервер %q снова на связи", DisplayString(dpy.get()));
        // The suspension belonged to the old connection.
        if (suspended && saver) XScreenSaverSuspend(dpy.get(), True);
        return dpy.get();
    }

    // Under xmu. The kind of the current cursor, 0 when it is hidden (an
    // image without a single visible pixel).
    std::uint16_t cursorKindNow() {
        if (!dpy || !xfixes) return kCursorArrow;
        x11::XErrorTrap trap(dpy.get());
        x11::XPtr<XFixesCursorImage> img(XFixesGetCursorImage(dpy.get()));
        if (trap.Finish() != 0 || img == nullptr) return kCursorArrow;
        const std::size_t n = std::size_t{img->width} * img->height;
        bool visible = false;
        for (std::size_t i = 0; i < n && !visible; ++i) {
            // Each pixel is ARGB in the low 32 bits of an unsigned long.
            visible = ((img->pixels[i] >> 24) & 0xff) != 0;
        }
        if (!visible) return 0;
        return CursorKindForName(img->name != nullptr ? img->name : "");
    }

    // Under xmu.
    Point pointer() {
        Window r = None, child = None;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned int mask = 0;
        if (!dpy) return {};
        if (!XQueryPointer(dpy.get(), root, &r, &child, &rx, &ry, &wx, &wy, &mask)) return {};
        return {rx, ry};
    }
};

base::Result<std::unique_ptr<X11Display>> X11Display::Open(Options opts) {
    auto x = std::make_unique<Impl>();
    auto opened = x11::OpenDisplay(opts.DisplayName);
    if (!opened) return base::Fail(opened.error());
    x->adopt(std::move(*opened));
    x->opts = std::move(opts);
    return std::unique_ptr<X11Display>(new X11Display(std::move(x)));
}

X11Display::X11Display(std::unique_ptr<Impl> impl) : x_(std::move(impl)) {}

X11Display::~X11Display() {
    std::lock_guard l(x_->mu);
    std::lock_guard lx(x_->xmu);
    if (x_->suspended && x_->saver && x_->dpy && !x11::Lost(x_->dpy.get())) {
        XScreenSaverSuspend(x_->dpy.get(), False);
        XSync(x_->dpy.get(), False);
    }
}

CursorShot X11Display::Cursor() {
    Point pos;
    std::uint16_t kind = 0;
    {
        std::lock_guard lx(x_->xmu);
        x_->conn();
        pos = x_->pointer();
        kind = x_->cursorKindNow();
    }
    std::lock_guard l(x_->mu);
    if (kind == 0) {
        kind = x_->cursorKind != 0 ? x_->cursorKind : kCursorArrow;
    } else {
        x_->cursorKind = kind;
    }
    return {kind, pos};
}

void X11Display::KeepAwake(bool on) {
    std::lock_guard l(x_->mu);
    if (!on && x_->awakeHolders == 0) return;
    x_->awakeHolders += on ? 1 : -1;
    const bool change = on ? x_->awakeHolders == 1 : x_->awakeHolders == 0;
    if (!change) return;
    // The suspension belongs to this connection: the server lifts it when
    // the connection closes, so a crash cannot leave the saver off.
    std::lock_guard lx(x_->xmu);
    x_->suspended = on;
    ::Display* dpy = x_->conn();
    if (dpy == nullptr || !x_->saver) return;
    XScreenSaverSuspend(dpy, on ? True : False);
    XSync(dpy, False);
}

bool LockedFromSessionProperties(const std::string& output) {
    std::istringstream in(output);
    std::string line;
    bool locked = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "LockedHint=yes") locked = true;
        if (line == "Active=no") locked = true;
    }
    return locked;
}

bool X11Display::Locked() {
    std::lock_guard l(x_->lockMu);
    if (x_->lockedAt && x_->opts.Now() - *x_->lockedAt < x_->opts.LockCacheAge) {
        return x_->locked;
    }
    x_->locked = x_->askLocked();
    // The answer is as old as its arrival, so a slow logind still gets asked
    // only once per cache age.
    x_->lockedAt = x_->opts.Now();
    return x_->locked;
}

std::vector<Monitor> X11Display::Monitors() {
    std::lock_guard lx(x_->xmu);
    ::Display* dpy = x_->conn();
    if (dpy == nullptr) return {};
    return DisplayMonitors(dpy);
}

void X11Display::Wake() {
    std::lock_guard lx(x_->xmu);
    ::Display* dpy = x_->conn();
    if (dpy == nullptr) return;
    XResetScreenSaver(dpy);
    if (x_->dpms) {
        CARD16 level = 0;
        BOOL enabled = False;
        if (DPMSInfo(dpy, &level, &enabled) && enabled && level != DPMSModeOn) {
            DPMSForceLevel(dpy, DPMSModeOn);
        }
    }
    XSync(dpy, False);
}

}  // namespace host
