#include "app/init.h"

#include "app/wol.h"
#include "desk/paths.h"
#include "node/book/peers.h"

namespace app {

void initState(node::HostEnv& env) {
    env.UseSettings(desk::SettingsPath());
    node::SetLookupMAC([](const std::string& ip) { return lookupMAC(ip); });
    node::SetSharedBook(node::LoadPeers(desk::PeersPath()));
}

}  // namespace app
