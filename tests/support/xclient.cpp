/*
 * Paints, reads back and reconfigures the root window of an X display over one connection and one
 * graphics context, both held from constructor to destructor. Xlib buffers requests, so methods
 * whose effect other clients must see on return end with XSync. The methods need a display that
 * opened.
 */
#include "support/xclient.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

namespace grabtest {

struct XClient::Gc {
    GC gc{};
};

XClient::XClient(const std::string& name)
    : dpy_(XOpenDisplay(name.c_str())), gc_(std::make_unique<Gc>()) {
    if (dpy_ != nullptr) {
        root_ = DefaultRootWindow(dpy_);
        gc_->gc = XCreateGC(dpy_, root_, 0, nullptr);
    }
}

XClient::~XClient() {
    if (dpy_ != nullptr) {
        // The context is freed through the connection, so it has to go before the display closes.
        XFreeGC(dpy_, gc_->gc);
        XCloseDisplay(dpy_);
    }
}

// Right and Bottom are exclusive: Left 10 and Right 30 fill the 20 columns 10 to 29. Without sync
// the request may stay in Xlib's buffer until a later flush.
void XClient::Fill(node::Rect r, std::uint32_t rgb, bool sync) {
    XSetForeground(dpy_, gc_->gc, rgb);
    XFillRectangle(dpy_, root_, gc_->gc, r.Left, r.Top, static_cast<unsigned>(r.Right - r.Left),
                   static_cast<unsigned>(r.Bottom - r.Top));
    if (sync) XSync(dpy_, False);
}

void XClient::Grab() {
    XGrabServer(dpy_);
}

void XClient::Ungrab() {
    XUngrabServer(dpy_);
    // Without this the ungrab could sit in the buffer while other clients stay blocked.
    XSync(dpy_, False);
}

// Returns rows from top to bottom, four bytes a pixel and no padding, or an empty vector when
// XGetImage fails.
std::vector<std::uint8_t> XClient::Get(node::Rect r) {
    const int w = r.Right - r.Left, h = r.Bottom - r.Top;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
    XImage* im = XGetImage(dpy_, root_, r.Left, r.Top, static_cast<unsigned>(w),
                           static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (im == nullptr) return {};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(im, x, y);
            // With w = 100, pixel (3, 2) starts at (2 * 100 + 3) * 4 = 812.
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * w + x) * 4];
            // Low byte first: pixel value 0x112233 is stored as 33 22 11 ff.
            o[0] = static_cast<std::uint8_t>(p & 0xff);
            o[1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
            o[2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
            o[3] = 255;
        }
    }
    XDestroyImage(im);
    return out;
}

void XClient::SetMonitors(const std::vector<MonitorSpec>& mons) {
    XRRScreenResources* res = XRRGetScreenResources(dpy_, root_);
    for (const MonitorSpec& m : mons) {
        XRRMonitorInfo* info = XRRAllocateMonitor(dpy_, m.withOutput ? 1 : 0);
        info->name = XInternAtom(dpy_, m.name.c_str(), False);
        info->x = m.x;
        info->y = m.y;
        info->width = m.w;
        info->height = m.h;
        // The size in millimetres is a quarter of the pixels, so 1920 pixels become 480 mm.
        info->mwidth = m.w / 4;
        info->mheight = m.h / 4;
        if (m.withOutput) info->outputs[0] = res->outputs[0];
        XRRSetMonitor(dpy_, root_, info);
        XRRFreeMonitors(info);
    }
    XRRFreeScreenResources(res);
    XSync(dpy_, False);
}

void XClient::Warp(int x, int y) {
    // With no source window and root_ as destination, x and y are absolute root coordinates.
    XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
}

}  // namespace grabtest
