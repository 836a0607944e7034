// What this host announces to LAN discovery.
#pragma once

#include "node/hostenv.h"
#include "proto/discover.h"

namespace app {

// The device ID, display name, host name, password flag and relay number of
// env, read afresh at each call; the discovery service fills the rest.
proto::DiscoverReply discoverReply(node::HostEnv& env);

}  // namespace app
