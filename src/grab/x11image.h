// A picture read from the screen, with the memory the server writes it into.
// Private to src/grab: includes Xlib.
#pragma once

// Before Xlib, whose Status macro would break base's Status alias.
#include "base/error.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace grab {

// Owns the XImage and, in shared mode, its System V segment and the server's
// attachment to it; everything is released in one place, the destructor.
class ScreenImage {
  public:
    // An image in a shared-memory segment the server attaches (MIT-SHM). The
    // error text tells why not, so the caller can fall back to Plain.
    static std::expected<std::unique_ptr<ScreenImage>, std::string> Shared(Display* dpy,
                                                                           Visual* visual,
                                                                           int depth, int w, int h);
    // An image in client memory, filled through XGetSubImage.
    static std::expected<std::unique_ptr<ScreenImage>, std::string> Plain(Display* dpy,
                                                                          Visual* visual, int depth,
                                                                          int w, int h);
    ~ScreenImage();
    ScreenImage(const ScreenImage&) = delete;
    ScreenImage& operator=(const ScreenImage&) = delete;

    // Reads the w x h area at (x, y) of d. On failure (the area is not inside
    // d, for instance) returns the request's name and the X error text.
    std::expected<void, std::string> Read(Drawable d, int x, int y);

    const XImage& image() const { return *img_; }
    std::uint8_t* data() { return reinterpret_cast<std::uint8_t*>(img_->data); }
    int stride() const { return img_->bytes_per_line; }

  private:
    explicit ScreenImage(Display* dpy) : dpy_(dpy) {}

    Display* dpy_;
    XImage* img_ = nullptr;
    XShmSegmentInfo shm_{};
    bool shmMapped_ = false;
    bool shmAttached_ = false;
};

}  // namespace grab
