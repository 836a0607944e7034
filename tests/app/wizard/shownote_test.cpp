// The note that the login service's next start shows its window: taken once,
// and only when it was written in this boot and not long ago.
#include "app/wizard/shownote.h"

#include <gtest/gtest.h>
#include <time.h>

#include <filesystem>
#include <string>

#include "base/readfile.h"
#include "support/tempdir.h"

namespace {

std::string bootID() {
    auto id = base::ReadFile("/proc/sys/kernel/random/boot_id");
    std::string s = id ? *id : "";
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

long long sinceBootNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

TEST(ShowNote, TakenOnceWhenFreshFromThisBoot) {
    testing_support::TempDir dir;
    const std::string note = dir / "restart.show";
    EXPECT_FALSE(app::takeShowNote(note));  // none there

    ASSERT_TRUE(app::leaveShowNote(note).has_value());
    EXPECT_TRUE(app::takeShowNote(note));
    EXPECT_FALSE(std::filesystem::exists(note));
    EXPECT_FALSE(app::takeShowNote(note));  // taken already

    ASSERT_TRUE(app::leaveShowNote(note).has_value());
    app::dropShowNote(note);
    EXPECT_FALSE(app::takeShowNote(note));
}

// A note that asks nothing is removed all the same.
TEST(ShowNote, StaleForeignOrMalformedNotesAskNothing) {
    const long long now = sinceBootNs();
    const long long fresh = std::chrono::nanoseconds(app::kShowNoteFresh).count();
    const std::string boot = bootID();
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"another boot", "00000000-0000-0000-0000-000000000000\n" + std::to_string(now) + "\n"},
        {"from the future", boot + "\n" + std::to_string(now + fresh) + "\n"},
        {"no time", boot + "\n\n"},
        {"no line end", boot + "\n" + std::to_string(now)},
        {"not a number", boot + "\n12ab\n"},
        {"empty", ""},
    };
    testing_support::TempDir dir;
    const std::string note = dir / "restart.show";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing_support::WriteFile(note, c.text);
        EXPECT_FALSE(app::takeShowNote(note));
        EXPECT_FALSE(std::filesystem::exists(note));
    }
    // Older than it may be: a note a failed restart left behind.
    if (now > fresh + 1'000'000'000LL) {
        testing_support::WriteFile(
            note, boot + "\n" + std::to_string(now - fresh - 1'000'000'000LL) + "\n");
        EXPECT_FALSE(app::takeShowNote(note));
        EXPECT_FALSE(std::filesystem::exists(note));
    }
}

}  // namespace
