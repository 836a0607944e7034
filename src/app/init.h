// Process initialisation shared by every mode of the program.
#pragma once

#include "node/sharedenv.h"

namespace app {

// Binds env's settings to the per-user settings file. Runs once, before env
// is handed to any service.
void initState(node::SharedEnv& env);

}  // namespace app
