// Host mode: this computer's command, screen, file and sound services on
// their ports, the answers to LAN discovery, and relayed connections through the
// relay loop, all on the back-ends the platform opens.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/host/syspower.h"
#include "base/error.h"
#include "base/net.h"
#include "base/timers.h"
#include "node/clip/board.h"
#include "node/hostenv.h"
#include "node/platform/platform.h"
#include "node/services.h"
#include "proto/discover.h"

namespace app {

struct ServeAddrs {
    std::string Cmd = node::ListenAddr(node::HostService::Cmd);
    std::string Screen = node::ListenAddr(node::HostService::Screen);
    std::string Discover = base::JoinHostPort("", proto::kDiscoverPort);  // UDP
    std::string Files = node::ListenAddr(node::HostService::Files);
    std::string Audio = node::ListenAddr(node::HostService::Audio);
};

class HostMode {
  public:
    // Opens the platform's display and input (the display named by
    // DISPLAY). The services and the relay loop run on env and the
    // platform's back-ends, both of which must outlive the host mode. board
    // is the clipboard the command sessions and the file service's image
    // operations share; null: the host exchanges no clipboard.
    // clipRemovals: the timer that removes the folders of files the viewers
    // offered, shared with the rest of the process; null: host mode's own.
    // reach: what a look at the display just before found; empty: the
    // opening asks the X server itself, within node::kDisplayStartLimit.
    static base::Result<std::unique_ptr<HostMode>> Open(
        node::HostEnv& env, node::Platform& platform, std::shared_ptr<node::Board> board = {},
        std::shared_ptr<base::Timers> clipRemovals = {},
        const std::optional<node::DisplayReach>& reach = std::nullopt);
    ~HostMode();
    HostMode(const HostMode&) = delete;
    HostMode& operator=(const HostMode&) = delete;

    // Starts the five listeners (discovery, commands, files, sound, screen)
    // and the relay loop; returns the result of the first listener to end,
    // or nothing once Stop is called. Whatever else runs keeps running: the
    // other listeners, the relay loop and every session. Once only.
    base::Status Run(const ServeAddrs& addrs = {});
    // For the end of the process: closes the listeners and every connection
    // (each session lets go of the keys and buttons its viewer held), stops
    // the relay and joins every thread. A Run not yet started then starts
    // nothing.
    void Stop();

    // Power announcements to the viewers of the command service.
    PowerAnnouncer& Announcer();

  private:
    struct Impl;
    explicit HostMode(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace app
