/*
 * Builds the viewer's context and derives dial options from it, passing on its pointers, so dials
 * from one context share settings and key memory.
 */
#include "app/viewerenv.h"

#include "desk/paths.h"
#include "node/lan/mac.h"

namespace app {

node::DialOptions ViewerEnv::Dial() const {
    node::DialOptions o;
    o.Shared = Shared;
    o.Keys = Keys;
    return o;
}

ViewerEnv loadViewerEnv(std::shared_ptr<node::SharedEnv> shared) {
    ViewerEnv v;
    v.Shared = std::move(shared);
    v.Book = node::LoadPeers(desk::PeersPath(),
                             [](const std::string& ip) { return node::lookupMAC(ip); });
    return v;
}

}  // namespace app
