// Waiting for a display that went away: it answers again, or the wait ends.
#include "app/displayreturn.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;

TEST(AwaitDisplay, AsksUntilTheDisplayAnswersOrTheTimeIsUp) {
    struct Case {
        const char* name;
        int answersAt;  // the ask that is answered; 0: none is
        std::chrono::milliseconds limit;
        app::DisplayReturn want;
        int minAsks;
    } cases[] = {
        {"answers at once", 1, 0ms, app::DisplayReturn::Back, 1},
        {"answers at the third ask", 3, 60s, app::DisplayReturn::Back, 3},
        {"never answers", 0, 50ms, app::DisplayReturn::Gone, 2},
        {"no time at all", 0, 0ms, app::DisplayReturn::Gone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int asks = 0;
        const app::DisplayReturn got =
            app::awaitDisplay([&] { return ++asks == c.answersAt; }, c.limit, 10ms);
        EXPECT_EQ(got, c.want);
        if (c.want == app::DisplayReturn::Back) {
            EXPECT_EQ(asks, c.answersAt);
        } else {
            EXPECT_GE(asks, c.minAsks);
        }
    }
}

}  // namespace
