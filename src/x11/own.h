// Owners of X resources. Private to the X11 back-ends: includes Xlib.
#pragma once

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <memory>
#include <utility>

namespace x11 {

// Closes the connection and forgets whether it was lost (x11/display.h);
// closes one connection at a time, as the extension libraries need.
struct DisplayCloser {
    void operator()(Display* dpy) const;
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Anything Xlib hands out to be released with XFree.
struct XFreer {
    void operator()(void* p) const { XFree(p); }
};
template <typename T>
using XPtr = std::unique_ptr<T, XFreer>;

// An XID released through a call on its connection (Damage, XserverRegion).
template <typename Id, void (*Release)(Display*, Id)>
class XidOwner {
  public:
    XidOwner() = default;
    XidOwner(Display* dpy, Id id) : dpy_(dpy), id_(id) {}
    ~XidOwner() { reset(); }
    XidOwner(XidOwner&& o) noexcept
        : dpy_(std::exchange(o.dpy_, nullptr)), id_(std::exchange(o.id_, Id{})) {}
    XidOwner& operator=(XidOwner&& o) noexcept {
        if (this != &o) {
            reset();
            dpy_ = std::exchange(o.dpy_, nullptr);
            id_ = std::exchange(o.id_, Id{});
        }
        return *this;
    }
    XidOwner(const XidOwner&) = delete;
    XidOwner& operator=(const XidOwner&) = delete;

    Id get() const { return id_; }
    explicit operator bool() const { return id_ != Id{}; }
    void reset() {
        if (dpy_ != nullptr && id_ != Id{}) Release(dpy_, id_);
        dpy_ = nullptr;
        id_ = Id{};
    }

  private:
    Display* dpy_ = nullptr;
    Id id_{};
};

inline void destroyDamage(Display* dpy, Damage d) {
    XDamageDestroy(dpy, d);
}
inline void destroyRegion(Display* dpy, XserverRegion r) {
    XFixesDestroyRegion(dpy, r);
}

using DamageOwner = XidOwner<Damage, destroyDamage>;
using RegionOwner = XidOwner<XserverRegion, destroyRegion>;

}  // namespace x11
