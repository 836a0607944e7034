// Brief polling before a read sleeps: how long it polls follows the waits,
// and a read that polls still ends every way a sleeping one does.
#include "base/promptwait.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "base/net.h"
#include "support/tcppair.h"

namespace {

using namespace std::chrono_literals;

// The budget on a fresh thread after the given waits, inside a scope or not.
std::chrono::nanoseconds BudgetAfter(const std::vector<std::chrono::nanoseconds>& waits,
                                     bool inScope) {
    std::chrono::nanoseconds out{-1};
    std::thread([&] {
        std::optional<base::PromptReplies> scope;
        if (inScope) scope.emplace();
        for (const auto w : waits)
            base::NoteWait(w);
        out = base::SpinBudget();
    }).join();
    return out;
}

TEST(PromptWait, TheBudgetFollowsTheWaits) {
    const std::vector<std::chrono::nanoseconds> slow(20, 2ms);
    std::vector<std::chrono::nanoseconds> slowThenQuick = slow;
    slowThenQuick.insert(slowThenQuick.end(), 40, 20us);
    struct Case {
        const char* name;
        std::vector<std::chrono::nanoseconds> waits;
        bool inScope;
        std::chrono::nanoseconds least, most;
    };
    for (const Case& c : {
             Case{"outside a scope", {}, false, 0ns, 0ns},
             Case{"nothing seen yet", {}, true, base::kMaxSpin, base::kMaxSpin},
             Case{"quick answers", std::vector<std::chrono::nanoseconds>(40, 20us), true, 40us,
                  60us},
             Case{"slow answers", slow, true, 0ns, 0ns},
             Case{"quick again after slow ones", slowThenQuick, true, 1ns, base::kMaxSpin},
         }) {
        SCOPED_TRACE(c.name);
        const auto b = BudgetAfter(c.waits, c.inScope);
        EXPECT_GE(b, c.least);
        EXPECT_LE(b, c.most);
    }
}

// A read inside a scope: data that comes only after the polling, a close
// and a deadline each end it as they end a plain read.
TEST(PromptWait, APollingReadEndsEveryWay) {
    enum class Ends { Data, Close, Deadline };
    for (const Ends e : {Ends::Data, Ends::Close, Ends::Deadline}) {
        SCOPED_TRACE(testing::Message() << "end " << static_cast<int>(e));
        auto pair = testing_support::ConnectLoopback();
        ASSERT_TRUE(pair.client && pair.server);
        base::TcpConn& client = *pair.client;
        base::TcpConn& server = *pair.server;
        std::thread other([&] {
            // Well past the longest polling, so the reader sleeps first.
            std::this_thread::sleep_for(50ms);
            if (e == Ends::Data) (void)base::WriteText(client, "x");
            if (e == Ends::Close) server.Close();
            if (e == Ends::Deadline) server.SetReadDeadline(base::Clock::now());
        });
        base::PromptReplies prompt;
        std::uint8_t buf[4];
        auto r = server.Read(buf);
        other.join();
        if (e == Ends::Data) {
            ASSERT_TRUE(r);
            EXPECT_EQ(*r, 1u);
            EXPECT_EQ(buf[0], 'x');
        } else {
            ASSERT_FALSE(r);
            EXPECT_TRUE(base::Is(r.error(), e == Ends::Close ? base::kClosed : base::kTimeout));
        }
    }
}

}  // namespace
