/*
 * Feeds a queue watcher made-up times and byte counts and checks how many bytes it says to skip.
 * When a window ends, the skip is the least amount waiting in it minus the reserve, or zero if it
 * fell to the reserve. No real clock is read, so the results don't depend on timing.
 */
#include "sound/standing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sound {
namespace {

using namespace std::chrono_literals;

TEST(StandingQueue, SkipsWhatStayedAboveTheReserveForAWholeWindow) {
    // Reserve 1000 bytes, window 1 s, frames of 4 bytes.
    struct Write {
        int ms;
        std::int64_t waiting;
        std::size_t skip;
    };
    // In the first case the least is 8000, and 8000 - 1000 gives 7000; counting the opening 0
    // would give no skip. With 3003 the excess is 2003, cut to 2000 for 4-byte frames.
    struct Case {
        std::string name;
        std::vector<Write> writes;
    } cases[] = {
        {"the first write's empty queue is not counted",
         {{0, 0, 0}, {20, 9000, 0}, {500, 8000, 0}, {1000, 9000, 7000}}},
        {"nothing before the window has passed", {{0, 0, 0}, {20, 9000, 0}, {999, 9000, 0}}},
        {"one dip to the reserve keeps everything",
         {{0, 0, 0}, {20, 9000, 0}, {400, 1000, 0}, {1000, 9000, 0}}},
        {"the least of the window goes, cut to whole frames",
         {{0, 0, 0}, {20, 9000, 0}, {400, 3003, 0}, {1000, 9000, 2000}}},
        {"each window is judged on its own",
         {{0, 0, 0},
          {20, 9000, 0},
          {1000, 9000, 8000},  // ends the first window, opens the second
          {1500, 1500, 0},
          {2000, 1500, 500},
          {2500, 800, 0},
          {3000, 1500, 0}}},
        {"a late write ends the window it falls in", {{0, 0, 0}, {5000, 6000, 5000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh queue for each case, because Note carries its window from one write to the next.
        StandingQueue q(1000, 1s, 4);
        const StandingQueue::Time t0{};
        for (const Write& w : c.writes) {
            EXPECT_EQ(q.Note(t0 + std::chrono::milliseconds(w.ms), w.waiting), w.skip)
                << "at " << w.ms << " ms";
        }
    }
}

TEST(StandingQueue, ResetStartsAgainWithANewStream) {
    StandingQueue q(1000, 1s, 4);
    const StandingQueue::Time t0{};
    EXPECT_EQ(q.Note(t0, 0), 0u);
    EXPECT_EQ(q.Note(t0 + 500ms, 9000), 0u);
    q.Reset();
    // A new stream's first write opens a window again, uncounted.
    EXPECT_EQ(q.Note(t0 + 1000ms, 0), 0u);
    EXPECT_EQ(q.Note(t0 + 1500ms, 5000), 0u);
    // A full second after the new opening write, the least is 5000, which leaves 4000 above the
    // reserve.
    EXPECT_EQ(q.Note(t0 + 2000ms, 6000), 4000u);
}

}  // namespace
}  // namespace sound
