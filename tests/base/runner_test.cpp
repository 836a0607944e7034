/*
 * Runs real programs through SysRun and checks the result: the collected output on success,
 * otherwise an error whose text and kind callers can test. Most cases use sh to produce a chosen
 * output, exit status, signal or delay.
 */
#include "base/runner.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.h"

namespace {

using namespace std::chrono_literals;

TEST(SysRun, CollectsOutputOfBothStreams) {
    auto r = base::SysRun({"sh", "-c", "echo out; echo err >&2"}, 5s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "out\nerr\n");
}

TEST(SysRun, ArgumentsReachTheProgramUntouched) {
    // printf repeats its format for each remaining argument, so the bars show where one argument
    // ends; a shell in between would have split "a b" and expanded $HOME and *.
    auto r = base::SysRun({"printf", "%s|", "a b", "$HOME;x", "'q'", "*"}, 5s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "a b|$HOME;x|'q'|*|");
}

TEST(SysRun, Failures) {
    struct Case {
        std::vector<std::string> argv;
        std::string message;
    } cases[] = {
        {{"sh", "-c", "echo '  oops '; exit 3"}, "sh: exit status 3 (oops)"},
        {{"/bin/sh", "-c", "exit 1"}, "sh: exit status 1"},
        {{"sh", "-c", "kill -9 $$"}, "sh: signal: Killed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        auto r = base::SysRun(c.argv, 5s);
        ASSERT_FALSE(r);
        // The message names the program without its directory, then the cause, then the trimmed
        // output in brackets, which are left out when nothing was printed.
        EXPECT_EQ(r.error().Message(), c.message);
        EXPECT_FALSE(base::Is(r.error(), base::kTimeout));
    }
}

TEST(SysRun, ProgramThatCannotStart) {
    auto r = base::SysRun({"/nonexistent/tool", "x"}, 5s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::IsSys(r.error(), ENOENT));
    // rfind with position 0 matches only at the start, so this is a prefix test that leaves the
    // system's wording open.
    EXPECT_EQ(r.error().Message().rfind("tool: ", 0), 0u) << r.error().Message();

    auto empty = base::SysRun({}, 5s);
    ASSERT_FALSE(empty);
}

TEST(SysRun, TimeLimitEndsTheProgramAndWhatItStarted) {
    // The background sleep keeps the output open after the shell is killed;
    // the whole group goes.
    auto r = base::SysRun({"sh", "-c", "echo started; sleep 30 & sleep 30"}, 300ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(base::Is(r.error(), base::kTimeout));
    // Output printed before the limit is kept in the message.
    EXPECT_EQ(r.error().Message(), "sh: не уложилась в 300ms (started)");
}

TEST(SysRun, ProgramThatLeavesSomethingRunningIsDone) {
    // The program ends; what it left behind still holds the output open.
    auto r = base::SysRun({"sh", "-c", "echo done; sleep 3 >/dev/null 2>&1 & exit 0"}, 10s);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "done\n");
}

}  // namespace
