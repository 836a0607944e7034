/*
 * Forks a program and watches the root window of an X display until an ordinary window maps. One
 * Xlib connection serves the object's whole life; timeToMap selects events on it, launches, polls,
 * then ends and reaps the child, so runs follow one another.
 */
#include "mapwait.h"

#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

MapWaiter::MapWaiter(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}

MapWaiter::~MapWaiter() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
}

double MapWaiter::timeToMap(const std::vector<std::string>& args,
                            const std::vector<std::string>& env) {
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
    // True discards events already queued, so a window mapped in an earlier run cannot end this
    // timing at once.
    XSync(dpy_, True);
    // These pointers refer to the local copies and are built before the fork, leaving the child
    // little to do before execve.
    std::vector<char*> av, ev;
    auto a = args;
    auto e = env;
    for (auto& s : a)
        av.push_back(s.data());
    av.push_back(nullptr);
    for (auto& s : e)
        ev.push_back(s.data());
    ev.push_back(nullptr);
    const auto t0 = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execve(av[0], av.data(), ev.data());
        ::_exit(127);
    }
    double result = -1;
    const auto limit = t0 + std::chrono::seconds(30);
    while (result < 0 && Clock::now() < limit) {
        while (XPending(dpy_) > 0) {
            XEvent ev{};
            XNextEvent(dpy_, &ev);
            if (ev.type == MapNotify && !ev.xmap.override_redirect) {
                result = ms(Clock::now() - t0);
                break;
            }
        }
        if (result >= 0) break;
        // The 50 ms cap lets the loop check its time limit even when the server sends nothing.
        pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
        ::poll(&p, 1, 50);
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    XSelectInput(dpy_, DefaultRootWindow(dpy_), NoEventMask);
    return result;
}
