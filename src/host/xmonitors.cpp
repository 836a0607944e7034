/*
 * Maps the grabber's monitor list to node::Monitor records, and opens X connections as owning
 * pointers or errors.
 */
#include "host/xmonitors.h"

#include "base/format.h"
#include "grab/x11monitors.h"

namespace host {

using node::Monitor;

std::vector<Monitor> ReadMonitors(::Display* dpy) {
    std::vector<grab::X11Monitor> xs = grab::X11Monitors(dpy);
    // Names are given by the place in RandR's list, before sorting.
    for (std::size_t i = 0; i < xs.size(); ++i) {
        if (xs[i].Name.empty()) xs[i].Name = base::Format("Экран %d", i + 1);
    }
    // Cutting before the sort keeps RandR's first 16, so a primary monitor in place 17 is dropped.
    if (xs.size() > static_cast<std::size_t>(kMaxMonitors)) xs.resize(kMaxMonitors);
    grab::DisplayOrder(xs);
    std::vector<Monitor> out;
    out.reserve(xs.size());
    for (const grab::X11Monitor& x : xs) {
        Monitor m;
        // Bounds holds corners, not sizes: X 1920 and W 1280 give a right edge of 3200.
        m.Bounds = {x.X, x.Y, x.X + x.W, x.Y + x.H};
        m.Name = x.Name;
        m.Primary = x.Primary;
        m.Scale = 1.0;
        out.push_back(std::move(m));
    }
    return out;
}

base::Result<grab::DisplayPtr> OpenDisplay(const std::string& name) {
    // XDisplayName resolves null just as XOpenDisplay does, so the error names the display really
    // tried.
    const char* n = name.empty() ? nullptr : name.c_str();
    grab::DisplayPtr dpy(XOpenDisplay(n));
    if (dpy == nullptr)
        return base::Fail(base::Errorf("X-дисплей %q не открылся", XDisplayName(n)));
    return dpy;
}

}  // namespace host
