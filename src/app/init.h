// Process initialisation shared by every mode of the program.
#pragma once

#include "base/error.h"

namespace app {

// Binds the shared settings file to the per-user settings path and points the
// transport's key and password hooks at it. Runs once, before any service.
void initState();

// Loads or creates this computer's identity once per process and publishes it
// as proto::HostIdentity; later calls return the first call's result.
base::Status ensureIdentity();

}  // namespace app
