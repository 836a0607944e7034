#include "app/init.h"

#include "desk/paths.h"

namespace app {

void initState(node::HostEnv& env) {
    env.UseSettings(desk::SettingsPath());
}

}  // namespace app
