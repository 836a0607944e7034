/*
 * Asks the X server whether it has XFIXES; a null display counts as no.
 */
#include "clip/xserver.h"

#include <X11/Xlib.h>

namespace clip {

bool HasXFixes(Display* dpy) {
    if (dpy == nullptr) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, "XFIXES", &opcode, &event, &error) != 0;
}

}  // namespace clip
