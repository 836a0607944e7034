// What host mode tells the person at the host when it starts: who this
// computer is to viewers, whether a password guards it, and what the relay
// loop will do.
#pragma once

#include <string>
#include <vector>

#include "node/hostenv.h"

namespace app {

struct HostFacts {
    std::string DeviceID;         // this computer's device ID
    bool PasswordSet = false;     // a password hash is stored
    bool PasswordBroken = false;  // the stored password cannot be read
    std::string Relay;            // the relay's address; empty for none
};

// The facts as env's settings and identity give them now.
HostFacts CurrentHostFacts(node::HostEnv& env);

// The start-up lines for the log, without a trailing line feed.
std::vector<std::string> HostStartLines(const HostFacts& facts);

}  // namespace app
