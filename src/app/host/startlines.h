// What host mode tells the person at the host when it starts: who this
// computer is to viewers, where its settings are, whether a password guards
// it (and, when none does, what is open to anyone and how to close it), and
// what the relay loop will do.
#pragma once

#include <string>
#include <vector>

#include "node/hostenv.h"

namespace app {

struct HostFacts {
    std::string Name;             // the name viewers see
    std::string DeviceID;         // this computer's device ID
    std::string SettingsPath;     // the settings file
    bool PasswordSet = false;     // a password hash is stored
    bool PasswordBroken = false;  // the stored password cannot be read
    std::string Relay;            // the relay's address; empty for none
    std::string ExePath;          // the program, for the password hint
};

// The facts as env's settings and identity give them now.
HostFacts CurrentHostFacts(node::HostEnv& env);

// The start-up lines for the log, without a trailing line feed.
std::vector<std::string> HostStartLines(const HostFacts& facts);

// The running program's absolute path (/proc/self/exe), else "zelmoran".
std::string exePath();

}  // namespace app
