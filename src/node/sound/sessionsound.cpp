/*
 * Points the viewer's single sound link at a session's host, working out from the route whether
 * that host is far.
 */
#include "node/sound/sessionsound.h"

#include "node/dial/route.h"

namespace node {

LinkedSessionSound::LinkedSessionSound(OpenPlayerFunc openPlayer, SoundLinkTimes times)
    : link_(std::move(openPlayer), times) {}

// The dialler takes link over, so redials go through it too.
base::Status LinkedSessionSound::Start(const HostConn& conn, std::shared_ptr<Link> link) {
    return StartWith(conn.Route(), conn.Dialer(std::move(link), HostService::Audio));
}

// A relayed route is far whatever its address.
base::Status LinkedSessionSound::StartWith(const LinkRoute& route, SoundDial dial) {
    // A host beyond the local network gets more player slots.
    const bool far = route.Relayed() || !LanAddr(route.Host);
    return link_.Start(far, std::move(dial));
}

void LinkedSessionSound::Stop() {
    link_.Stop();
}

}  // namespace node
