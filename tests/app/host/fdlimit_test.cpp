/*
 * Checks that RaiseOpenFileLimit lifts the soft limit on open files to the hard one and returns
 * the new value. The limit belongs to the whole test process, so the old one is restored before
 * the results are checked.
 */
#include "app/host/fdlimit.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace {

// A process started with a low soft limit gets the hard one.
TEST(OpenFileLimit, SoftRaisedToHard) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    if (before.rlim_max <= 256) GTEST_SKIP() << "the hard limit leaves nothing to raise";
    rlimit low = before;
    low.rlim_cur = 256;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    auto got = app::RaiseOpenFileLimit();
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    ::setrlimit(RLIMIT_NOFILE, &before);

    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
    EXPECT_EQ(*got, static_cast<std::uint64_t>(before.rlim_max));
}

}  // namespace
