/*
 * Picks the relay afresh on each call: the trimmed setting if non-empty, else the build-time
 * default.
 */
#include "node/sharedenv.h"

#include "base/text.h"

#ifndef ZM_DEFAULT_RELAY
#define ZM_DEFAULT_RELAY ""
#endif

namespace node {

std::string SharedEnv::RelayAddress() {
    std::string configured = base::TrimSpace(Settings.Get().Relay);
    if (!configured.empty()) return configured;
    return ZM_DEFAULT_RELAY;
}

}  // namespace node
