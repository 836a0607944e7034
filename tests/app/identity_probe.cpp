// Starts the way the program does and prints this computer's device ID, or
// the error, so a test can compare two runs of a real process.
#include <cstdio>

#include "app/init.h"
#include "proto/hooks.h"
#include "proto/identity.h"

int main() {
    app::initState();
    if (auto r = app::ensureIdentity(); !r) {
        std::printf("error: %s\n", r.error().Message().c_str());
        return 1;
    }
    std::printf("%s\n", proto::HostIdentity->ID.c_str());
    return 0;
}
