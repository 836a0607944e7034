// A small X client for the capture tests: it draws on the root window, reads
// the screen back with XGetImage, sets RandR monitors and moves the pointer.
#pragma once

#include "base/error.h"  // before Xlib, whose Status macro clashes with it

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "node/geometry.h"

namespace grabtest {

struct MonitorSpec {
    std::string name;
    int x, y, w, h;
    bool withOutput;  // take over the screen's output (replaces its own monitor)
};

class XClient {
  public:
    explicit XClient(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
        if (dpy_ != nullptr) {
            root_ = DefaultRootWindow(dpy_);
            gc_ = XCreateGC(dpy_, root_, 0, nullptr);
        }
    }
    ~XClient() {
        if (dpy_ != nullptr) {
            XFreeGC(dpy_, gc_);
            XCloseDisplay(dpy_);
        }
    }
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    Display* dpy() const { return dpy_; }

    // rgb as 0xRRGGBB. Waits until the server has drawn it.
    void Fill(node::Rect r, std::uint32_t rgb, bool sync = true) {
        XSetForeground(dpy_, gc_, rgb);
        XFillRectangle(dpy_, root_, gc_, r.Left, r.Top, static_cast<unsigned>(r.Right - r.Left),
                       static_cast<unsigned>(r.Bottom - r.Top));
        if (sync) XSync(dpy_, False);
    }

    void Grab() { XGrabServer(dpy_); }
    void Ungrab() {
        XUngrabServer(dpy_);
        XSync(dpy_, False);
    }

    // The screen's pixels of r as BGRA rows of 4*width bytes, alpha 255.
    std::vector<std::uint8_t> Get(node::Rect r) {
        const int w = r.Right - r.Left, h = r.Bottom - r.Top;
        std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
        XImage* im = XGetImage(dpy_, root_, r.Left, r.Top, static_cast<unsigned>(w),
                               static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (im == nullptr) return {};
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(im, x, y);
                std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
                o[0] = static_cast<std::uint8_t>(p & 0xff);
                o[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
                o[2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
                o[3] = 255;
            }
        }
        XDestroyImage(im);
        return out;
    }

    // Replaces the client-made monitors with these, in this order.
    void SetMonitors(const std::vector<MonitorSpec>& mons) {
        XRRScreenResources* res = XRRGetScreenResources(dpy_, root_);
        for (const MonitorSpec& m : mons) {
            XRRMonitorInfo* info = XRRAllocateMonitor(dpy_, m.withOutput ? 1 : 0);
            info->name = XInternAtom(dpy_, m.name.c_str(), False);
            info->x = m.x;
            info->y = m.y;
            info->width = m.w;
            info->height = m.h;
            info->mwidth = m.w / 4;
            info->mheight = m.h / 4;
            if (m.withOutput) info->outputs[0] = res->outputs[0];
            XRRSetMonitor(dpy_, root_, info);
            XRRFreeMonitors(info);
        }
        XRRFreeScreenResources(res);
        XSync(dpy_, False);
    }

    void Warp(int x, int y) {
        XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

  private:
    Display* dpy_;
    Window root_ = 0;
    GC gc_{};
};

}  // namespace grabtest
