// The remote-control windows' sound: the viewer's one sound link (its context
// holds it), started for the host of a session. Starting it for one computer
// stops what it played before.
#pragma once

#include <memory>

#include "base/error.h"
#include "node/dial/hostconn.h"
#include "node/sound/soundlink.h"

namespace node {

class SessionSound {
  public:
    virtual ~SessionSound() = default;
    // Plays the sound of conn's host, dialling through link (the window's:
    // its closing ends a dial under way); see SoundLink::Start.
    virtual base::Status Start(const HostConn& conn, std::shared_ptr<Link> link) = 0;
    virtual void Stop() = 0;
};

// The one over a SoundLink.
class LinkedSessionSound final : public SessionSound {
  public:
    explicit LinkedSessionSound(OpenPlayerFunc openPlayer, SoundLinkTimes times = {});

    base::Status Start(const HostConn& conn, std::shared_ptr<Link> link) override;
    // The same with the route and dialler given directly.
    base::Status StartWith(const LinkRoute& route, SoundDial dial);
    void Stop() override;

  private:
    SoundLink link_;
};

}  // namespace node
