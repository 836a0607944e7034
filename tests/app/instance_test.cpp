// The one-instance lock: a second holder finds the first and its process ID,
// and the lock is free again once its holder is gone, however it ended.
#include "app/instance.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/tempdir.h"

namespace {

TEST(InstanceLock, TheSecondFindsTheFirstUntilItIsGone) {
    testing_support::TempDir dir;
    const std::string config = dir / "config/zelmoran";  // made when missing

    auto first = app::InstanceLock::Take(config);
    ASSERT_TRUE(first) << first.error().Message();
    ASSERT_TRUE(first->lock);
    EXPECT_EQ(first->other, 0);

    // Each take opens the file anew, so even this process counts as another.
    auto second = app::InstanceLock::Take(config);
    ASSERT_TRUE(second);
    EXPECT_FALSE(second->lock);
    EXPECT_EQ(second->other, ::getpid());

    first->lock.reset();
    auto third = app::InstanceLock::Take(config);
    ASSERT_TRUE(third);
    EXPECT_TRUE(third->lock);
}

TEST(InstanceLock, AKilledHolderFreesTheLock) {
    testing_support::TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto t = app::InstanceLock::Take(dir.path());
        const char ok = t && t->lock ? '1' : '0';
        (void)::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(ok, '1');

    auto held = app::InstanceLock::Take(dir.path());
    ASSERT_TRUE(held);
    EXPECT_FALSE(held->lock);
    EXPECT_EQ(held->other, child);

    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    auto after = app::InstanceLock::Take(dir.path());
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->lock);
}

TEST(InstanceLock, AFolderThatCannotHoldTheFileIsAnError) {
    testing_support::TempDir dir;
    testing_support::WriteFile(dir / "file", "");
    EXPECT_FALSE(app::InstanceLock::Take(dir / "file"));
}

}  // namespace
