/*
 * Points the shared environment at the settings path that desk reports.
 */
#include "app/init.h"

#include "desk/paths.h"

namespace app {

void initState(node::SharedEnv& env) {
    env.UseSettings(desk::SettingsPath());
}

}  // namespace app
