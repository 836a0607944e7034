/*
 * Checks that scope guards fire once, last made first, on a normal end, an early return and an
 * exception.
 */
#include "base/scopeexit.h"

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {

// Leaves by the given way with two guards set, in the order a then b.
void Leave(std::string& log, int way) {
    base::ScopeExit a([&] { log += "a"; });
    base::ScopeExit b([&] { log += "b"; });
    if (way == 1) return;
    if (way == 2) throw std::runtime_error("out");
    log += "-";
}

TEST(ScopeExit, RunsOnceInReverseOrderHoweverTheScopeEnds) {
    const struct {
        int way;
        const char* want;
    } cases[] = {{0, "-ba"}, {1, "ba"}, {2, "ba"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.way);
        std::string log;
        try {
            Leave(log, c.way);
        } catch (const std::runtime_error&) {
            log += "!";
            EXPECT_EQ(c.way, 2);
        }
        // Unwinding runs both guards before the handler adds its mark, so way 2 logs "ba!"; a
        // guard that ran twice would lengthen the string.
        EXPECT_EQ(log, c.way == 2 ? std::string(c.want) + "!" : c.want);
    }
}

}  // namespace
