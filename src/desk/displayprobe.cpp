#include "desk/displayprobe.h"

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace desk {
namespace {

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

bool hasExtension(Display* dpy, const char* name) {
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(dpy, name, &opcode, &event, &error) != 0;
}

DisplayVerdict look(const std::string& name) {
    std::unique_ptr<Display, DisplayCloser> dpy(XOpenDisplay(name.c_str()));
    if (!dpy) return {0, false};
    const bool capture = hasExtension(dpy.get(), "DAMAGE") && hasExtension(dpy.get(), "XFIXES");
    return {capture ? 1 : 0, hasExtension(dpy.get(), "XTEST")};
}

}  // namespace

DisplayVerdict ProbeDisplay(std::chrono::milliseconds limit) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0') return {0, false};

    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        DisplayVerdict verdict;
    };
    auto shared = std::make_shared<Shared>();
    // A display that accepts the connection and never answers blocks
    // XOpenDisplay with no time limit of its own. The thread owns everything
    // it touches, so it may outlive this call; it ends with the connection.
    std::thread([shared, display = std::string(name)] {
        const DisplayVerdict v = look(display);
        std::lock_guard lock(shared->mu);
        shared->verdict = v;
        shared->done = true;
        shared->cv.notify_all();
    }).detach();

    std::unique_lock lock(shared->mu);
    if (!shared->cv.wait_for(lock, limit, [&] { return shared->done; })) return {-1, false};
    return shared->verdict;
}

}  // namespace desk
