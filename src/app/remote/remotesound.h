// The remote-control windows' sound: the node sound link started for the
// host of a Conn. One link serves the viewer (its context holds it): starting
// it for one computer stops what it played before.
#pragma once

#include <memory>
#include <string>

#include "app/remote/remote.h"
#include "node/platform/platform.h"
#include "node/sound/link.h"

namespace app {

class connSound final : public soundLink {
  public:
    explicit connSound(node::OpenPlayerFunc openPlayer, node::SoundLinkTimes times = {});

    // Plays the sound of conn's host, dialled again and again with its
    // SoundDialer over link; see node::SoundLink::Start.
    base::Status Start(Conn& conn, std::shared_ptr<node::Link> link) override;
    // The same with the route and dialler given directly.
    base::Status StartWith(const node::LinkRoute& route, node::SoundDial dial);
    void Stop() override;

  private:
    node::SoundLink link_;
};

// A sound link with the PulseAudio player, for the viewer's context; every
// remote-control window switches sound through it.
std::shared_ptr<soundLink> newRemoteSound(node::Platform& platform);

}  // namespace app
