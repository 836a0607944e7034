// A small X client for the tests and benchmarks: it draws on the root window,
// reads the screen back with XGetImage, sets RandR monitors and moves the
// pointer. Xlib stays inside the library; Display is its opaque type.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "node/geometry.h"

typedef struct _XDisplay Display;

namespace grabtest {

struct MonitorSpec {
    std::string name;
    int x, y, w, h;
    bool withOutput;  // take over the screen's output (replaces its own monitor)
};

class XClient {
  public:
    explicit XClient(const std::string& name);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    Display* dpy() const { return dpy_; }

    // rgb as 0xRRGGBB. Waits until the server has drawn it.
    void Fill(node::Rect r, std::uint32_t rgb, bool sync = true);

    void Grab();
    void Ungrab();

    // The screen's pixels of r as BGRA rows of 4*width bytes, alpha 255.
    std::vector<std::uint8_t> Get(node::Rect r);

    // Replaces the client-made monitors with these, in this order.
    void SetMonitors(const std::vector<MonitorSpec>& mons);

    void Warp(int x, int y);

  private:
    struct Gc;
    Display* dpy_;
    unsigned long root_ = 0;
    std::unique_ptr<Gc> gc_;
};

}  // namespace grabtest
