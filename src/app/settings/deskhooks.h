// What the settings window and the setup assistant ask of this computer's
// desktop: the permissions the X display withholds (through the platform's
// one look at it), asking for one, and the login service that starts the
// program. Both windows' dependencies carry the same four hooks.
#pragma once

#include "desk/launchagent.h"
#include "desk/permissions.h"
#include "node/platform/platform.h"

namespace app {

// Fills Missing, Request, AgentSet and AgentInstalled of d; platform
// outlives d.
template <class Deps>
void bindDeskHooks(Deps& d, node::Platform& platform) {
    d.Missing = [&platform] {
        const desk::tcc t;
        return t.Missing(platform.ProbeDisplay({.Limit = t.ProbeLimit}).Access());
    };
    d.Request = [](const desk::Permission& p) { return desk::tcc{}.Request(p); };
    d.AgentSet = [](bool on) { return desk::launchAgent{}.Set(on); };
    d.AgentInstalled = [] { return desk::launchAgent{}.Installed(); };
}

}  // namespace app
