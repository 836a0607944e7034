// The console viewer: connects to one host and types a text there, saves one
// picture of its screen as PNG, or prints stream statistics once a second.
// Everything it prints goes to standard output (through printOut, which the
// installed program started without a terminal copies to standard error for
// a run that opens no window); it runs on the calling thread and joins every
// thread it starts before it returns. It may also open the remote-control
// window alone, through the caller's hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "node/book/peers.h"
#include "node/dial/hostconn.h"

namespace app {

struct ConsoleDeps {
    node::DialOptions Dial{};
    // The address book (the viewer context's): targets are looked up in it
    // and the host is recorded there.
    std::shared_ptr<node::Book> Book = std::make_shared<node::Book>("");
    // LAN discovery for a start without -addr; the default searches 2 s.
    std::function<std::vector<proto::Discovered>()> Discover{};
    // Runs the remote-control window alone for a connection until it
    // closes, with the window title and the monitor to start on; the exit
    // code. Unset: the console program has no window and says so.
    std::function<int(std::shared_ptr<node::HostConn> c, const std::string& title,
                      std::int64_t mon)>
        RunWindow{};
    // Runs the files window alone for a connection until it closes; the
    // exit code. Unset: the console program has no window and says so.
    std::function<int(std::shared_ptr<node::HostConn> c)> RunFiles{};
};

// Connects to target (empty: the first suitable computer found on the LAN)
// with password. On failure prints why and gives null.
std::unique_ptr<node::HostConn> connectPlain(const std::string& target, const std::string& password,
                                             const ConsoleDeps& deps);

// The whole console run; the process's exit code.
int runConsoleViewer(const Options& o, const ConsoleDeps& deps);

}  // namespace app
