// The session's own timers on their thread: a callback, and the end of what
// it holds, may start, reset and stop timers; stopping a callback under way
// does not wait for it, and the set's end does.
#include "app/remote/remotetimers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <latch>
#include <string>
#include <utility>
#include <vector>

#include "support/onend.h"
#include "support/ran.h"
#include "support/whenasleep.h"

namespace {

using namespace std::chrono_literals;

TEST(RemoteTimers, CallbacksMayUseTheirTimersWhoseEndWaitsForThem) {
    testing_support::Ran ran;
    const auto note = [&](std::string n) { return ran.Note(std::move(n)); };
    auto timers = app::threadTimers();
    std::latch done(1);
    const std::uint64_t other = timers->After(1h, note("never due"));
    const std::uint64_t stopped =
        timers->After(1h, [&, end = testing_support::onEnd([&] { timers->Stop(other); })] {});
    timers->Stop(stopped);
    std::uint64_t late = 0;
    timers->After(0ms, [&, end = testing_support::onEnd([&] {
                               timers->Stop(late);
                               timers->After(0ms, [&] {
                                   note("started as the first went")();
                                   done.count_down();
                               });
                           })] {
        note("first")();
        const auto reset = timers->After(1h, note("reset by the first"));
        EXPECT_TRUE(timers->Reset(reset, 0ms));
        timers->Stop(timers->After(0ms, note("stopped by the first")));
        late = timers->After(0ms, note("stopped as the first went"));
    });
    done.wait();

    // Stopping the callback under way neither waits for it nor undoes it.
    std::latch started(1), go(1);
    const std::uint64_t busy = timers->After(0ms, [&] {
        started.count_down();
        go.wait();
        note("under way at the end")();
    });
    started.wait();
    timers->Stop(busy);
    EXPECT_FALSE(timers->Reset(busy, 1h));
    // The end of a callback dropped with the set may still stop timers.
    app::remoteTimers& set = *timers;
    timers->After(1h, [&, end = testing_support::onEnd([&] {
                              set.Stop(other);
                              note("dropped at the end")();
                          })] { note("never due")(); });
    {
        const testing_support::WhenAsleep letGo([&] { go.count_down(); });
        timers.reset();
    }
    EXPECT_EQ(ran.Take(),
              (std::vector<std::string>{"first", "reset by the first", "started as the first went",
                                        "under way at the end", "dropped at the end"}));
}

}  // namespace
