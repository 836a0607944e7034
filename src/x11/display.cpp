#include "x11/display.h"

#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <mutex>
#include <set>

#include "base/format.h"
#include "base/log.h"

namespace x11 {

namespace {

// Connections whose server went away. Xlib reports the loss through a
// process-wide handler, so the record is process-wide too.
std::mutex lostMu;
std::set<Display*> lost;

void markLost(Display* dpy) {
    std::lock_guard l(lostMu);
    lost.insert(dpy);
}

// Xlib calls this once per connection when its server goes away. Xlib's own
// handler prints to stderr; this one writes to the log instead. On return
// Xlib calls the connection's exit handler.
int onIOError(Display* dpy) {
    base::Logf("X: связь с X-сервером %q потеряна", DisplayString(dpy));
    markLost(dpy);
    return 0;
}

#ifdef ZM_HAVE_XIO_EXIT_HANDLER
// In place of Xlib's exit(): returning keeps the process, and Xlib then
// fails every later request on the connection without touching the socket.
// Before calling the handlers Xlib takes the connection's user lock (the
// XLockDisplay one) for the thread that met the loss, so that no other
// thread runs while the process exits; it never gives it back, and every
// other thread would wait for it for ever, the one closing the connection
// included. The lock is given back here (Xlib ignores a release of a lock
// nobody holds).
void onIOErrorExit(Display* dpy, void*) {
    markLost(dpy);
    XUnlockDisplay(dpy);
}
#endif

// The extension libraries keep one record per extension for all connections
// (and libXext one more for the generic events each of them registers), made
// at a connection's first use of the extension and dropped when the last
// connection that used it closes, with no lock around either: two threads
// meeting there at once lose a record, and with it what it held. Every
// connection learns each extension the back-ends use as it opens, and closes,
// under this one lock, so records are made and dropped by one thread at a
// time; a later call only looks its connection up, which the libraries lock.
std::mutex extensionsMu;

void learnExtensions(Display* dpy) {
    std::lock_guard l(extensionsMu);
    int ev = 0, err = 0, major = 0, minor = 0;
    XTestQueryExtension(dpy, &ev, &err, &major, &minor);
    XScreenSaverQueryExtension(dpy, &ev, &err);
    DPMSQueryExtension(dpy, &ev, &err);
    XShmQueryExtension(dpy);
    XFixesQueryExtension(dpy, &ev, &err);
    XDamageQueryExtension(dpy, &ev, &err);
    QueryRandR(dpy, ev, err);
}

}  // namespace

void DisplayCloser::operator()(Display* dpy) const {
    {
        // The next connection may get the same address.
        std::lock_guard l(lostMu);
        lost.erase(dpy);
    }
    std::lock_guard l(extensionsMu);
    XCloseDisplay(dpy);
}

base::Result<DisplayPtr> OpenDisplay(const std::string& name) {
    // Xlib keeps one handler for the whole process, and a toolkit that
    // connects later puts in its own: Qt's ends in Xlib's default one, which
    // ends the process from whichever thread meets the loss first, on any
    // connection. Every opening puts this one back.
    XSetIOErrorHandler(onIOError);
    const char* n = name.empty() ? nullptr : name.c_str();
    DisplayPtr dpy(XOpenDisplay(n));
    if (dpy == nullptr)
        return base::Fail(base::Errorf("X-дисплей %q не открылся", XDisplayName(n)));
#ifdef ZM_HAVE_XIO_EXIT_HANDLER
    XSetIOErrorExitHandler(dpy.get(), onIOErrorExit, nullptr);
#endif
    learnExtensions(dpy.get());
    return dpy;
}

bool QueryRandR(Display* dpy, int& eventBase, int& errorBase) {
    int opcode = 0;
    return XQueryExtension(dpy, "RANDR", &opcode, &eventBase, &errorBase) &&
           XRRQueryExtension(dpy, &eventBase, &errorBase);
}

bool Lost(Display* dpy) {
    std::lock_guard l(lostMu);
    return lost.contains(dpy);
}

}  // namespace x11
