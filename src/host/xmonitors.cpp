#include "host/xmonitors.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "base/format.h"
#include "host/xown.h"
#include "host/xtrap.h"

namespace host {

namespace {

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

bool randrMonitors(::Display* dpy) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!HasRandR(dpy)) return false;
    if (!XRRQueryExtension(dpy, &eventBase, &errorBase)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

std::string monitorName(::Display* dpy, Atom name, int position) {
    if (name != None) {
        XErrorTrap trap(dpy);
        XPtr<char> text(XGetAtomName(dpy, name));
        if (trap.Finish() == 0 && text != nullptr && text.get()[0] != '\0') return text.get();
    }
    return base::Format("Экран %d", position);
}

}  // namespace

bool HasRandR(::Display* dpy) {
    int opcode = 0, eventBase = 0, errorBase = 0;
    return XQueryExtension(dpy, "RANDR", &opcode, &eventBase, &errorBase) != 0;
}

void SortMonitors(std::vector<Monitor>& ms) {
    std::stable_sort(ms.begin(), ms.end(), [](const Monitor& a, const Monitor& b) {
        if (a.Primary != b.Primary) return a.Primary;
        if (a.Bounds.Min.X != b.Bounds.Min.X) return a.Bounds.Min.X < b.Bounds.Min.X;
        return a.Bounds.Min.Y < b.Bounds.Min.Y;
    });
}

std::vector<Monitor> ReadMonitors(::Display* dpy) {
    std::vector<Monitor> out;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    if (randrMonitors(dpy)) {
        int n = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> list(XRRGetMonitors(dpy, root, True, &n));
        for (int i = 0; list != nullptr && i < n && i < kMaxMonitors; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            Monitor mon;
            mon.Bounds = {{m.x, m.y}, {m.x + m.width, m.y + m.height}};
            if (mon.Bounds.Max.X < mon.Bounds.Min.X) std::swap(mon.Bounds.Min.X, mon.Bounds.Max.X);
            if (mon.Bounds.Max.Y < mon.Bounds.Min.Y) std::swap(mon.Bounds.Min.Y, mon.Bounds.Max.Y);
            mon.Name = monitorName(dpy, m.name, i + 1);
            mon.Primary = m.primary != 0;
            mon.Scale = 1.0;
            out.push_back(std::move(mon));
        }
    }
    if (out.empty()) {
        Monitor whole;
        whole.Bounds = {{0, 0}, {DisplayWidth(dpy, screen), DisplayHeight(dpy, screen)}};
        whole.Name = base::Format("Экран %d", 1);
        whole.Primary = true;
        out.push_back(std::move(whole));
    }
    SortMonitors(out);
    return out;
}

}  // namespace host
