#include "app/viewerenv.h"

#include "app/wol.h"
#include "desk/paths.h"

namespace app {

ViewerEnv loadViewerEnv() {
    ViewerEnv v;
    v.Book =
        node::LoadPeers(desk::PeersPath(), [](const std::string& ip) { return lookupMAC(ip); });
    return v;
}

}  // namespace app
