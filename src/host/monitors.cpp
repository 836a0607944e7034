/*
 * Converts each X11 monitor's origin and size to exclusive maximum edges, keeping list order: X
 * 1920 with width 1920 ends at 3840.
 */
#include "host/monitors.h"

#include "x11/monitors.h"

namespace host {

std::vector<node::Monitor> DisplayMonitors(Display* dpy) {
    std::vector<node::Monitor> out;
    for (const x11::X11Monitor& x : x11::OfferedMonitors(dpy)) {
        node::Monitor m;
        m.Bounds = {x.X, x.Y, x.X + x.W, x.Y + x.H};
        m.Name = x.Name;
        m.Primary = x.Primary;
        m.Scale = 1.0;
        out.push_back(std::move(m));
    }
    return out;
}

}  // namespace host
