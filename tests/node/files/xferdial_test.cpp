// Connections dialled ahead: never more than asked for in all, at most the
// look-ahead ready or being dialled at once (and that many dialled side by
// side), each used once, stale ones replaced.
#include "node/files/xferdial.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "node/fakeclock.h"

namespace {

using namespace std::chrono_literals;

// A connection that only knows its number and whether it was closed.
class Numbered final : public base::Conn {
  public:
    Numbered(int n, std::atomic<int>& closed) : n(n), closed_(closed) {}
    base::Result<std::size_t> Read(std::span<std::uint8_t>) override {
        return base::Fail(base::Error("EOF").WithTag(base::kEOF));
    }
    base::Status Write(std::span<const std::uint8_t>) override { return {}; }
    void Close() override {
        if (!done_.exchange(true)) ++closed_;
    }
    void SetReadDeadline(base::Deadline) override {}
    void SetWriteDeadline(base::Deadline) override {}
    std::string RemoteAddr() const override { return ""; }
    std::string LocalAddr() const override { return ""; }
    const int n;

  private:
    std::atomic<int>& closed_;
    std::atomic<bool> done_{false};
};

struct Counter {
    std::mutex mu;
    int dials = 0;
    std::atomic<int> closed{0};
    node::FilesDial Fn() {
        return [this]() -> base::Result<std::unique_ptr<base::Conn>> {
            std::lock_guard lock(mu);
            return std::make_unique<Numbered>(++dials, closed);
        };
    }
    int Dials() {
        std::lock_guard lock(mu);
        return dials;
    }
};

// Dials that wait at a gate until the test opens it, counting how many were
// started and how many are under way at once.
struct Gated {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int underWay = 0;
    int mostUnderWay = 0;
    bool open = false;
    std::atomic<int> closed{0};
    node::FilesDial Fn() {
        return [this]() -> base::Result<std::unique_ptr<base::Conn>> {
            std::unique_lock lock(mu);
            const int n = ++started;
            mostUnderWay = std::max(mostUnderWay, ++underWay);
            cv.notify_all();
            cv.wait(lock, [this] { return open; });
            --underWay;
            return std::make_unique<Numbered>(n, closed);
        };
    }
    // False if n dials have not started within a long grace time.
    bool WaitStarted(int n) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] { return started >= n; });
    }
    void Open() {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    }
};

TEST(LookaheadDialTest, DialsAheadSideBySideWithinTheLimit) {
    for (auto [wanted, ahead] : {std::pair{10, 3}, std::pair{2, 4}, std::pair{7, 1}}) {
        SCOPED_TRACE(testing::Message() << wanted << " exchanges, " << ahead << " ahead");
        Gated g;
        std::set<int> seen;
        {
            node::LookaheadDial d(g.Fn(), wanted, ahead);
            // All the look-ahead dials are under way together, not one by one.
            // The gate opens either way, so that a failure cannot hang the test.
            const bool together = g.WaitStarted(std::min(wanted, ahead));
            g.Open();
            ASSERT_TRUE(together);
            for (int taken = 1; taken <= wanted; ++taken) {
                auto conn = d.TakeForTests();
                ASSERT_TRUE(conn);
                seen.insert(static_cast<Numbered&>(**conn).n);
                std::lock_guard lock(g.mu);
                // Dialled but not yet taken: ready or under way.
                EXPECT_LE(g.started - taken, ahead);
            }
        }
        std::lock_guard lock(g.mu);
        EXPECT_EQ(g.started, wanted);
        EXPECT_EQ(static_cast<int>(seen.size()), wanted);
        EXPECT_EQ(g.mostUnderWay, std::min(wanted, ahead));
        EXPECT_EQ(g.closed.load(), 0);
    }
}

// Takes that find nothing ready once the first connections are used let the
// look-ahead grow, one dial side by side more each, up to its limit; without
// a limit set it stays where it started (above).
TEST(LookaheadDialTest, GrowsWhileTheExchangesWaitForDials) {
    std::mutex mu;
    int underWay = 0, most = 0, dials = 0;
    std::atomic<int> closed{0};
    const node::FilesDial slow = [&]() -> base::Result<std::unique_ptr<base::Conn>> {
        int n = 0;
        {
            std::lock_guard lock(mu);
            n = ++dials;
            most = std::max(most, ++underWay);
        }
        // Far slower than taking: every take past the first few waits.
        std::this_thread::sleep_for(20ms);
        std::lock_guard lock(mu);
        --underWay;
        return std::make_unique<Numbered>(n, closed);
    };
    std::set<int> seen;
    {
        node::LookaheadDial d(slow, 24, 2);
        d.GrowTo(5);
        for (int i = 0; i < 24; ++i) {
            auto conn = d.TakeForTests();
            ASSERT_TRUE(conn);
            seen.insert(static_cast<Numbered&>(**conn).n);
        }
    }
    EXPECT_EQ(static_cast<int>(seen.size()), 24);
    std::lock_guard lock(mu);
    EXPECT_EQ(dials, 24);
    EXPECT_EQ(most, 5);
    EXPECT_EQ(closed.load(), 0);
}

// A take whose connection is still being dialled sleeps until the dial is
// done: while the gate holds the dial for 300 ms the taking thread uses
// next to no processor time.
TEST(LookaheadDialTest, ATakeWaitingForItsDialSleeps) {
    Gated g;
    node::LookaheadDial d(g.Fn(), 1);
    ASSERT_TRUE(g.WaitStarted(1));
    std::thread opener([&] {
        std::this_thread::sleep_for(300ms);
        g.Open();
    });
    timespec before{}, after{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &before);
    auto conn = d.TakeForTests();
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &after);
    opener.join();
    ASSERT_TRUE(conn);
    EXPECT_EQ(static_cast<Numbered&>(**conn).n, 1);
    const auto used = std::chrono::seconds(after.tv_sec - before.tv_sec) +
                      std::chrono::nanoseconds(after.tv_nsec - before.tv_nsec);
    EXPECT_LT(used, 100ms);
}

// However the taker wakes the helpers (at once, after its request, or not
// at all), every exchange gets a connection of its own and no more are dialled.
TEST(LookaheadDialTest, EachExchangeGetsItsOwnConnection) {
    enum class Refill { AtTake, Later, Never };
    for (const Refill how : {Refill::AtTake, Refill::Later, Refill::Never}) {
        for (int wanted : {0, 1, 3, 10}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(how) << ", " << wanted);
            Counter c;
            std::set<int> seen;
            {
                node::LookaheadDial d(c.Fn(), wanted, 4);
                for (int i = 0; i < wanted; ++i) {
                    auto conn = how == Refill::AtTake ? d.TakeForTests() : d.TakeRefillLater();
                    ASSERT_TRUE(conn);
                    if (how == Refill::Later) d.Refill();
                    seen.insert(static_cast<Numbered&>(**conn).n);
                }
            }
            EXPECT_EQ(static_cast<int>(seen.size()), wanted);
            EXPECT_EQ(c.Dials(), wanted);
        }
    }
}

// Finished connections handed back are closed by a helper while the run goes
// on, and the rest when the dialler goes; without helpers at once.
TEST(LookaheadDialTest, RetiredConnectionsAreClosed) {
    std::atomic<int> closed{0};
    {
        Counter c;
        node::LookaheadDial d(c.Fn(), 10, 2);
        for (int i = 0; i < 3; ++i)
            d.Retire(std::make_unique<Numbered>(100 + i, closed));
        // Taking a connection wakes a helper, which closes them first.
        ASSERT_TRUE(d.TakeForTests());
        for (int i = 0; i < 1000 && closed.load() < 3; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(closed.load(), 3);
        d.Retire(std::make_unique<Numbered>(200, closed));
    }
    EXPECT_EQ(closed.load(), 4);

    node::LookaheadDial none(nullptr, 0);
    none.Retire(std::make_unique<Numbered>(300, closed));
    EXPECT_EQ(closed.load(), 5);
}

TEST(LookaheadDialTest, UnusedAndStaleConnectionsAreClosed) {
    Counter c;
    nodetest::FakeClock clock;
    {
        node::LookaheadDial d(c.Fn(), 6, 2, 20s, clock.Fn());
        auto first = d.TakeForTests();
        ASSERT_TRUE(first);
        clock.Advance(21s);
        // Whatever was ready is too old now; a fresh one serves.
        auto second = d.TakeForTests();
        ASSERT_TRUE(second);
        (*first)->Close();
        (*second)->Close();
    }
    // Every connection dialled was either taken or closed by the dialler.
    EXPECT_EQ(c.closed.load(), c.Dials());
    EXPECT_LE(c.Dials(), 6 + 2);
}

TEST(LookaheadDialTest, NoDial) {
    node::LookaheadDial d(nullptr, 2);
    auto c = d.TakeForTests();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "нет адреса");
}

}  // namespace
