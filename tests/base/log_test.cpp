#include "base/log.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace base {
namespace {

// An exit handler registered before the log's first use still writes its
// line: the host's end on a lost display logs from one, while a serving
// thread may have set the sink only just before.
[[noreturn]] void logThenExit() {
    std::atexit([] { Logf("last line from an exit handler"); });
    // A sink too big for std::function's own storage: a destroyed one would
    // be freed memory.
    const std::string prefix(64, '>');
    SetLogSink([prefix, err = FdSink(STDERR_FILENO)](std::string_view line) {
        err(prefix);
        err(line);
    });
    std::exit(0);
}

TEST(Log, ExitHandlersRegisteredBeforeTheFirstLineStillLog) {
    // A fresh process, so that this is the log's first use in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(logThenExit(), testing::ExitedWithCode(0), "last line from an exit handler");
}

}  // namespace
}  // namespace base
