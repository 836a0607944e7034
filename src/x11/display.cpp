#include "x11/display.h"

#include "base/format.h"

namespace x11 {

base::Result<DisplayPtr> OpenDisplay(const std::string& name) {
    const char* n = name.empty() ? nullptr : name.c_str();
    DisplayPtr dpy(XOpenDisplay(n));
    if (dpy == nullptr)
        return base::Fail(base::Errorf("X-дисплей %q не открылся", XDisplayName(n)));
    return dpy;
}

}  // namespace x11
