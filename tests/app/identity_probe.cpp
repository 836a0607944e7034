// Starts the way the program does and prints this computer's device ID, or
// the error, so a test can compare two runs of a real process.
#include <cstdio>

#include "app/init.h"
#include "node/hostenv.h"

int main() {
    node::HostEnv env;
    app::initState(*env.Shared());
    if (auto r = env.EnsureIdentity(); !r) {
        std::printf("error: %s\n", r.error().Message().c_str());
        return 1;
    }
    std::printf("%s\n", env.HostIdentity()->ID.c_str());
    return 0;
}
