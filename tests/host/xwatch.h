// An X client of the test's own: a window over the whole screen that has the
// keyboard focus and records what arrives, and queries of the server state.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hosttest {

struct XEv {
    int type = 0;    // KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify
    KeySym sym = 0;  // keys: the keysym as the client reads it
    unsigned state = 0;
    unsigned button = 0;
    int x = 0, y = 0;  // root coordinates
};

class XWatch {
  public:
    explicit XWatch(const std::string& name) : dpy_(XOpenDisplay(name.c_str())) {
        if (dpy_ == nullptr) return;
        const int screen = DefaultScreen(dpy_);
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | StructureNotifyMask;
        win_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, DisplayWidth(dpy_, screen),
                             DisplayHeight(dpy_, screen), 0, CopyFromParent, InputOutput,
                             CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        XMapRaised(dpy_, win_);
        XEvent ev;
        do {
            XNextEvent(dpy_, &ev);
        } while (ev.type != MapNotify);
        XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
        XSync(dpy_, False);
    }
    ~XWatch() {
        if (dpy_ != nullptr) XCloseDisplay(dpy_);
    }
    XWatch(const XWatch&) = delete;
    XWatch& operator=(const XWatch&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    Display* dpy() const { return dpy_; }
    Window window() const { return win_; }

    // Everything that arrived since the last call. The injector syncs after
    // each call, so its events are queued here by the time it returns.
    std::vector<XEv> Take() {
        XSync(dpy_, False);
        std::vector<XEv> out;
        while (XPending(dpy_) > 0) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            XEv e;
            e.type = ev.type;
            switch (ev.type) {
                case MappingNotify:
                    XRefreshKeyboardMapping(&ev.xmapping);
                    continue;
                case KeyPress:
                case KeyRelease: {
                    char buf[16];
                    XLookupString(&ev.xkey, buf, sizeof buf, &e.sym, nullptr);
                    e.state = ev.xkey.state;
                    break;
                }
                case ButtonPress:
                case ButtonRelease:
                    e.button = ev.xbutton.button;
                    e.state = ev.xbutton.state;
                    e.x = ev.xbutton.x_root;
                    e.y = ev.xbutton.y_root;
                    break;
                case MotionNotify:
                    e.state = ev.xmotion.state;
                    e.x = ev.xmotion.x_root;
                    e.y = ev.xmotion.y_root;
                    break;
                default:
                    continue;
            }
            out.push_back(e);
        }
        return out;
    }

    // Key presses of Take(), as keysyms.
    std::vector<KeySym> PressedSyms() {
        std::vector<KeySym> out;
        for (const XEv& e : Take()) {
            if (e.type == KeyPress) out.push_back(e.sym);
        }
        return out;
    }

    struct Pointer {
        int x = 0, y = 0;
        unsigned mask = 0;
    };
    Pointer Query() {
        Window r, c;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &r, &c, &rx, &ry, &wx, &wy, &mask);
        return {rx, ry, mask};
    }

    void Warp(int x, int y) {
        XWarpPointer(dpy_, None, DefaultRootWindow(dpy_), 0, 0, 0, 0, x, y);
        XSync(dpy_, False);
    }

    // True when any key is down on the server.
    bool AnyKeyDown() {
        char keys[32];
        XQueryKeymap(dpy_, keys);
        for (char k : keys) {
            if (k != 0) return true;
        }
        return false;
    }

    // The core keyboard map, keysym by keysym.
    std::vector<KeySym> KeyboardMap() {
        int minCode = 0, maxCode = 0, per = 0;
        XDisplayKeycodes(dpy_, &minCode, &maxCode);
        KeySym* map =
            XGetKeyboardMapping(dpy_, static_cast<KeyCode>(minCode), maxCode - minCode + 1, &per);
        std::vector<KeySym> out(map, map + (maxCode - minCode + 1) * per);
        XFree(map);
        return out;
    }

  private:
    Display* dpy_;
    Window win_ = None;
};

}  // namespace hosttest

namespace hosttest {

// Reads key presses as they come, on a thread of its own, the way an
// application does: each keysym is looked up when its event is handled, with
// the keyboard map of that moment.
class LiveKeys {
  public:
    explicit LiveKeys(const std::string& name) : watch_(name) {
        if (watch_.ok()) thread_ = std::thread([this] { loop(); });
    }
    ~LiveKeys() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    LiveKeys(const LiveKeys&) = delete;
    LiveKeys& operator=(const LiveKeys&) = delete;

    bool ok() const { return watch_.ok(); }

    // Waits until n presses arrived (at most 20 s) and returns them.
    std::vector<KeySym> Wait(std::size_t n) {
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard l(mu_);
                if (syms_.size() >= n) return syms_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::lock_guard l(mu_);
        return syms_;
    }

  private:
    void loop() {
        Display* dpy = watch_.dpy();
        while (!stop_) {
            if (XPending(dpy) == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MappingNotify) {
                XRefreshKeyboardMapping(&ev.xmapping);
            } else if (ev.type == KeyPress) {
                char buf[16];
                KeySym sym = 0;
                XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                std::lock_guard l(mu_);
                syms_.push_back(sym);
            }
        }
    }

    XWatch watch_;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::vector<KeySym> syms_;
    std::thread thread_;
};

}  // namespace hosttest
