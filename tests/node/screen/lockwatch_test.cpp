// The lock watch: its reader never waits for an ask, asks do not pile up
// behind a slow one, and every answer reaches the reader.
#include "node/screen/lockwatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using namespace std::chrono_literals;

// An answer the test holds back and sets.
class SlowSession {
  public:
    bool Ask() {
        std::unique_lock lock(mu_);
        ++asks_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return !hold_; });
        return locked_;
    }
    void Hold(bool on) {
        std::lock_guard lock(mu_);
        hold_ = on;
        cv_.notify_all();
    }
    void Set(bool locked) {
        std::lock_guard lock(mu_);
        locked_ = locked;
    }
    int Asks() {
        std::lock_guard lock(mu_);
        return asks_;
    }
    // False if no ask came within the limit (the test then fails).
    bool WaitForAsks(int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, 10s, [&] { return asks_ >= n; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool hold_ = false;
    bool locked_ = false;
    int asks_ = 0;
};

// Reads until the watch gives want; false if it never does within the limit.
bool Reads(node::LockWatch& w, bool want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        if (w.Locked() == want) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

TEST(LockWatch, TheReaderNeverWaitsForAnAsk) {
    SlowSession session;
    session.Set(true);
    session.Hold(true);
    node::LockWatch watch([&] { return session.Ask(); });
    // Declared after the watch, so an ask held back is let go before the
    // watch joins its thread, whatever the test's outcome.
    struct Release {
        SlowSession& s;
        ~Release() { s.Hold(false); }
    } release{session};

    // The first ask starts with the watch and hangs; reads meanwhile give
    // the answer known so far and start no second ask.
    ASSERT_TRUE(session.WaitForAsks(1));
    for (int i = 0; i < 100; ++i)
        ASSERT_FALSE(watch.Locked());
    EXPECT_EQ(session.Asks(), 1);

    // The answer arrives; later answers follow the session both ways.
    session.Hold(false);
    EXPECT_TRUE(Reads(watch, true));
    session.Set(false);
    EXPECT_TRUE(Reads(watch, false));
    session.Set(true);
    EXPECT_TRUE(Reads(watch, true));
}

TEST(LockWatch, WithoutReadsOnlyTheFirstAskIsMade) {
    SlowSession session;
    {
        node::LockWatch watch([&] { return session.Ask(); });
        ASSERT_TRUE(session.WaitForAsks(1));
    }
    EXPECT_EQ(session.Asks(), 1);
}

}  // namespace
