// The capture thread of one monitor: waits for DAMAGE on the root window,
// reads the monitor's area into one of three images, draws the pointer in and
// offers the picture with its changed rectangles to the hand-over. Private to
// src/grab: includes Xlib.
#pragma once

#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/fd.h"
#include "grab/handover.h"
#include "grab/outcome.h"
#include "grab/x11image.h"
#include "x11/display.h"
#include "x11/monitors.h"
#include "x11/own.h"

namespace grab {

// Opens the connection named by DISPLAY and checks it has what capture needs
// (DAMAGE 1.1 and XFIXES 2). No DISPLAY, or a display without them, is
// reported as denied ("no permission"); a display that refuses the connection
// (full, or not there) is an error of its own.
std::expected<x11::DisplayPtr, CaptureOpenError> ConnectForCapture();

class X11Source {
  public:
    // Pictures go round three buffers: one waiting, one held by the taker,
    // one being filled.
    static constexpr int kSlots = 3;

    // Starts capturing mon on dpy into out, at w x h frames and at most fps
    // frames per second. out must outlive the source.
    static std::expected<std::unique_ptr<X11Source>, std::string> Start(x11::DisplayPtr dpy,
                                                                        const x11::X11Monitor& mon,
                                                                        int w, int h, int fps,
                                                                        bool cursor, Handover& out);
    ~X11Source();
    X11Source(const X11Source&) = delete;
    X11Source& operator=(const X11Source&) = delete;

    // Frames from now on are w x h; the next one is made at once, whatever
    // changed. Any thread.
    void Reconfigure(int w, int h);

    // Stops and joins the capture thread; later calls do nothing.
    void Stop();

  private:
    X11Source(x11::DisplayPtr dpy, const x11::X11Monitor& mon, int w, int h, int fps, bool cursor,
              Handover& out);

    struct Pointer {
        std::vector<std::uint32_t> argb;
        int w = 0, h = 0;
        int x = 0, y = 0;  // top-left corner in monitor pixels
        unsigned long serial = 0;
        bool shown = false;
    };

    void run();
    void wake();
    // One look at the screen: false when the capture has to stop; delivered
    // tells whether it handed out a frame.
    bool frame(bool& damaged, bool& delivered);
    void fetchDamage(std::vector<node::Rect>& out);
    Pointer readPointer();

    x11::DisplayPtr dpy_;
    Window root_ = 0;
    x11::X11Monitor mon_;
    int fps_;
    bool cursor_;
    Handover& out_;
    int damageEvent_ = 0;
    x11::DamageOwner damage_;
    x11::RegionOwner region_;
    std::unique_ptr<ScreenImage> images_[kSlots];
    Pointer drawn_;  // the pointer as drawn into the last frame

    std::mutex mu_;  // guards w_, h_, forced_
    int w_, h_;
    bool forced_ = true;

    base::Fd wakeFd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace grab
