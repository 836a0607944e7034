#include "clip/xserver.h"

#include <X11/Xlib.h>

#include <memory>

namespace clip {

bool XServerAnswers() {
    const std::unique_ptr<Display, int (*)(Display*)> dpy(XOpenDisplay(nullptr), XCloseDisplay);
    return dpy != nullptr;
}

bool HasXFixes(Display* dpy) {
    if (dpy == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, "XFIXES", &opcode, &event, &error) != 0;
}

}  // namespace clip
