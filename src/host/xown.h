// Owners of X resources. Private to src/host: includes Xlib.
#pragma once

// Before Xlib, which defines Status as a macro.
#include "base/error.h"

#include <X11/Xlib.h>

#include <memory>

namespace host {

struct DisplayCloser {
    void operator()(::Display* dpy) const { XCloseDisplay(dpy); }
};
using DisplayPtr = std::unique_ptr<::Display, DisplayCloser>;

// Anything Xlib hands out to be released with XFree.
struct XFreer {
    void operator()(void* p) const { XFree(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreer>;

}  // namespace host
