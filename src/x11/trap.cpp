#include "x11/trap.h"

#include <X11/Xlib.h>

#include <atomic>

namespace x11 {

namespace {

std::mutex& trapMutex() {
    static std::mutex mu;
    return mu;
}

// State of the one trap that is set; written under trapMutex, read by the
// handler on whatever thread reads the error.
std::atomic<Display*> trapped{nullptr};
std::atomic<int> firstCode{0};
std::atomic<XErrorHandler> previous{nullptr};

int onError(Display* dpy, XErrorEvent* ev) {
    if (dpy == trapped.load()) {
        int none = 0;
        firstCode.compare_exchange_strong(none, ev->error_code);
        return 0;
    }
    XErrorHandler prev = previous.load();
    return prev != nullptr ? prev(dpy, ev) : 0;
}

}  // namespace

XErrorTrap::XErrorTrap(Display* dpy) : dpy_(dpy), lock_(trapMutex()) {
    // Errors of earlier requests belong to whoever made them.
    XSync(dpy_, False);
    firstCode.store(0);
    trapped.store(dpy_);
    previous.store(XSetErrorHandler(onError));
}

XErrorTrap::~XErrorTrap() {
    Finish();
}

int XErrorTrap::Finish() {
    if (done_) return code_;
    done_ = true;
    XSync(dpy_, False);
    code_ = firstCode.load();
    XSetErrorHandler(previous.load());
    trapped.store(nullptr);
    previous.store(nullptr);
    lock_.unlock();
    return code_;
}

std::string XErrorText(Display* dpy, int code) {
    char buf[256] = {};
    XGetErrorText(dpy, code, buf, sizeof buf);
    return buf;
}

}  // namespace x11
