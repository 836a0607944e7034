/*
 * Asks the X server for its monitors and turns the answer into the list the host offers.
 * OfferedMonitors names nameless monitors by their place in X11Monitors' result, cuts the list to
 * kMaxMonitors and sorts last. Naming and cutting both count places in the server's order, so
 * neither may move behind DisplayOrder.
 */
#include "x11/monitors.h"

#include "x11/display.h"
#include "x11/own.h"

#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <memory>

#include "base/format.h"

namespace x11 {

namespace {

struct MonitorsFreer {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};

// XRRGetMonitors came with RandR 1.5, so 1.4 gives false while 1.5 and 2.0 give true.
bool randrMonitors(Display* dpy) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!QueryRandR(dpy, eventBase, errorBase)) return false;
    if (!XRRQueryVersion(dpy, &major, &minor)) return false;
    return major > 1 || (major == 1 && minor >= 5);
}

}  // namespace

std::vector<X11Monitor> X11Monitors(Display* dpy) {
    std::vector<X11Monitor> out;
    const int screen = DefaultScreen(dpy);
    const Window root = RootWindow(dpy, screen);
    if (randrMonitors(dpy)) {
        int n = 0;
        std::unique_ptr<XRRMonitorInfo, MonitorsFreer> list(XRRGetMonitors(dpy, root, True, &n));
        // A null list skips the loop whatever n holds, and the root-window fallback below then
        // fills the result.
        for (int i = 0; list != nullptr && i < n; ++i) {
            const XRRMonitorInfo& m = list.get()[i];
            X11Monitor mon{m.x, m.y, m.width, m.height, {}, m.primary != 0};
            if (m.name != None) {
                XPtr<char> name(XGetAtomName(dpy, m.name));
                if (name != nullptr) mon.Name = name.get();
            }
            out.push_back(std::move(mon));
        }
    }
    if (out.empty()) {
        out.push_back(
            X11Monitor{0, 0, DisplayWidth(dpy, screen), DisplayHeight(dpy, screen), {}, true});
    }
    return out;
}

void DisplayOrder(std::vector<X11Monitor>& mons) {
    const auto end = mons.size() > static_cast<std::size_t>(kSortedMonitors)
                         ? mons.begin() + kSortedMonitors
                         : mons.end();
    std::stable_sort(mons.begin(), end, [](const X11Monitor& a, const X11Monitor& b) {
        // Where the flags differ, a goes first exactly when it is the primary; two equal flags
        // fall through to the edges, so (0, 0) precedes (1920, 0).
        if (a.Primary != b.Primary) return a.Primary;
        if (a.X != b.X) return a.X < b.X;
        return a.Y < b.Y;
    });
}

std::vector<X11Monitor> OfferedMonitors(Display* dpy) {
    std::vector<X11Monitor> xs = X11Monitors(dpy);
    // Names are given by the place in RandR's list, before sorting.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (xs[i].Name.empty()) xs[i].Name = base::Format("Экран %d", i + 1);
    }
    if (xs.size() > static_cast<std::size_t>(kMaxMonitors)) xs.resize(kMaxMonitors);
    DisplayOrder(xs);
    return xs;
}

}  // namespace x11
