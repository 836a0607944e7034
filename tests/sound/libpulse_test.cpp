#include <gtest/gtest.h>

#include <cstdlib>

#include "sound/mixer.h"
#include "sound/player.h"
#include "support/libs.h"

namespace {

const auto& loaded = testing_support::LibraryLoaded;

// libpulse is loaded by the first use of the sound server, not at the start
// of a program that links the sound back-ends, nor when the program makes
// the server's connection machinery early (in a fresh process of its own).
// The server named does not exist: the use fails, after loading the library.
TEST(Libpulse, LoadedAtFirstUse) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::setenv("PULSE_SERVER", "unix:/nonexistent/zelmoran-test", 1);
            const bool atStart = loaded("libpulse.so");
            sound::EnsureServerLoop();
            const bool withMachinery = loaded("libpulse.so");
            sound::PulseMixer mixer;
            const bool failed = !mixer.Level().Ok;
            const bool afterUse = loaded("libpulse.so");
            std::exit(!atStart && !withMachinery && failed && afterUse ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
