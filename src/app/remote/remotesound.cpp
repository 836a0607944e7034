/*
 * Adapts the node sound link to a Conn: the connection supplies the route and the dialler, and the
 * route decides whether the host counts as far.
 */
#include "app/remote/remotesound.h"

#include "app/conn.h"
#include "node/dial/route.h"

namespace app {

connSound::connSound(node::OpenPlayerFunc openPlayer, node::SoundLinkTimes times)
    : link_(std::move(openPlayer), times) {}

base::Status connSound::Start(Conn& conn, std::shared_ptr<node::Link> link) {
    return StartWith(conn.Route(), conn.SoundDialer(std::move(link)));
}

base::Status connSound::StartWith(const node::LinkRoute& route, node::SoundDial dial) {
    // A host beyond the local network gets more player slots.
    const bool far = route.Relayed() || !lanAddr(route.Host);
    // A relayed route counts as far whatever its host address is.
    return link_.Start(far, std::move(dial));
}

void connSound::Stop() {
    link_.Stop();
}

std::shared_ptr<soundLink> newRemoteSound(node::Platform& platform) {
    // The lambda keeps only a reference, so platform must outlive the link.
    return std::make_shared<connSound>([&platform](node::AudioFormat format, int slots) {
        return platform.OpenPlayer(format, slots);
    });
}

}  // namespace app
