#include "app/viewerenv.h"

#include "desk/paths.h"
#include "node/discover/mac.h"

namespace app {

ViewerEnv loadViewerEnv() {
    ViewerEnv v;
    v.Book = node::LoadPeers(desk::PeersPath(),
                             [](const std::string& ip) { return node::lookupMAC(ip); });
    return v;
}

}  // namespace app
