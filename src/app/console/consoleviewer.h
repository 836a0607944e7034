// The console viewer: connects to one host and types a text there, saves one
// picture of its screen as PNG, or prints stream statistics once a second.
// Everything it prints goes to standard output (through printOut); it runs on
// the calling thread and joins every thread it starts before it returns. It
// may also open the remote-control window alone, through the caller's hook.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/conn.h"
#include "app/options.h"
#include "node/book/peers.h"

namespace app {

struct ConsoleDeps {
    DialOptions Dial{};
    // The address book (the viewer context's): targets are looked up in it
    // and the host is recorded there.
    std::shared_ptr<node::Book> Book = std::make_shared<node::Book>("");
    // LAN discovery for a start without -addr; the default searches 2 s.
    std::function<std::vector<proto::Discovered>()> Discover{};
    // Runs the remote-control window alone for a connection until it
    // closes, with the window title and the monitor to start on; the exit
    // code. Unset: the console program has no window and says so.
    std::function<int(std::shared_ptr<Conn> c, const std::string& title, std::int64_t mon)>
        RunWindow{};
    // Runs the files window alone for a connection until it closes; the
    // exit code. Unset: the console program has no window and says so.
    std::function<int(std::shared_ptr<Conn> c)> RunFiles{};
};

// Connects to target (empty: the first suitable computer found on the LAN)
// with password. On failure prints why and gives null.
std::unique_ptr<Conn> connectPlain(const std::string& target, const std::string& password,
                                   const ConsoleDeps& deps);

// Records the host in book and learns its card's address for Wake-on-LAN on
// a thread of its own, which the caller joins.
std::thread remember(const Conn* c, std::shared_ptr<node::Book> book);

// The window title for a connection: "Zelmoran — <title>", or "Zelmoran".
std::string connTitle(const Conn* c);

// The whole console run; the process's exit code.
int runConsoleViewer(const Options& o, const ConsoleDeps& deps);

}  // namespace app
