// Host mode: this computer's command, screen, file and sound services on
// their ports, the answers to LAN discovery, and relayed connections through the
// relay loop, all on the real back-ends.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "node/clip/board.h"
#include "node/hostenv.h"

namespace app {

struct ServeAddrs {
    std::string Cmd = ":8889";
    std::string Screen = ":8890";
    std::string Discover = ":8888";  // UDP
    std::string Files = ":8891";
    std::string Audio = ":8892";
};

class HostMode {
  public:
    // Opens the X11 back-ends (the display named by DISPLAY). The services
    // and the relay loop run on env, which must outlive the host mode. board
    // is the clipboard the command sessions and the file service's image
    // operations share; null: the host exchanges no clipboard.
    static base::Result<std::unique_ptr<HostMode>> Open(node::HostEnv& env,
                                                        std::shared_ptr<node::Board> board = {});
    ~HostMode();
    HostMode(const HostMode&) = delete;
    HostMode& operator=(const HostMode&) = delete;

    // Starts the listeners and the relay loop; returns when the first listener
    // ends, with its result, or when Stop is called.
    base::Status Run(const ServeAddrs& addrs = {});
    // Ends Run: closes the listeners and every connection, stops the relay.
    void Stop();

  private:
    struct Impl;
    explicit HostMode(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The blanking operation of the command service on this platform: the X
// server offers no way to hide the screen from the person at it.
base::Status blankNotHere(bool on);

}  // namespace app
