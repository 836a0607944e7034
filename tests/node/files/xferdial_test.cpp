// Connections dialled ahead: never more than asked for in all, at most the
// look-ahead ready at once, each used once, stale ones replaced.
#include "node/files/xferdial.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>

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
    node::FilesLink Fn() {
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

TEST(LookaheadDialTest, EachExchangeGetsItsOwnConnection) {
    for (int wanted : {0, 1, 3, 10}) {
        SCOPED_TRACE(wanted);
        Counter c;
        std::set<int> seen;
        {
            node::LookaheadDial d(c.Fn(), wanted, 4);
            for (int i = 0; i < wanted; ++i) {
                auto conn = d.Take();
                ASSERT_TRUE(conn);
                seen.insert(static_cast<Numbered&>(**conn).n);
            }
        }
        EXPECT_EQ(static_cast<int>(seen.size()), wanted);
        EXPECT_EQ(c.Dials(), wanted);
    }
}

TEST(LookaheadDialTest, UnusedAndStaleConnectionsAreClosed) {
    Counter c;
    nodetest::FakeClock clock;
    {
        node::LookaheadDial d(c.Fn(), 6, 2, 20s, clock.Fn());
        auto first = d.Take();
        ASSERT_TRUE(first);
        clock.Advance(21s);
        // Whatever was ready is too old now; a fresh one serves.
        auto second = d.Take();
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
    auto c = d.Take();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Message(), "нет адреса");
}

}  // namespace
