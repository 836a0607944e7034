#include "host/sparekeys.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Slot = host::SpareKeys::Slot;
using Clock = host::SpareKeys::Clock;

const Clock::time_point t0 = Clock::time_point{} + 1h;

TEST(SpareKeys, LendsFreeCodesThenTheLeastRecentlyUsed) {
    host::SpareKeys k({200, 201, 202}, 100ms);
    EXPECT_EQ(*k.Take(0x1000430, t0), (Slot{200, true, t0}));
    EXPECT_EQ(*k.Take(0x1000431, t0 + 1ms), (Slot{201, true, t0 + 1ms}));
    EXPECT_EQ(*k.Take(0x1000430, t0 + 2ms), (Slot{200, false, t0 + 2ms}));  // already bound
    EXPECT_EQ(*k.Take(0x1000432, t0 + 3ms), (Slot{202, true, t0 + 3ms}));
    // All taken: 201 was used longest ago, and is bound anew 100 ms after
    // that use.
    EXPECT_EQ(*k.Take(0x1000433, t0 + 500ms), (Slot{201, true, t0 + 500ms}));
    EXPECT_FALSE(k.Find(0x1000431));
    EXPECT_EQ(k.Find(0x1000433), 201);
    EXPECT_EQ(k.Bound(), (std::vector<int>{200, 201, 202}));
}

TEST(SpareKeys, AKeycodeJustTypedIsBoundAnewOnlyLater) {
    host::SpareKeys k({7, 8}, 100ms);
    k.Take(1, t0);
    k.Take(2, t0 + 10ms);
    k.Take(1, t0 + 20ms);  // 7 used again: 8 is now the older one
    EXPECT_EQ(*k.Take(3, t0 + 30ms), (Slot{8, true, t0 + 110ms}));
    // The wait counts as the new keysym's use.
    EXPECT_EQ(*k.Take(4, t0 + 40ms), (Slot{7, true, t0 + 120ms}));
    EXPECT_EQ(*k.Take(5, t0 + 50ms), (Slot{8, true, t0 + 210ms}));
}

TEST(SpareKeys, PinnedCodesKeepTheirKeysym) {
    host::SpareKeys k({10, 11}, 0ms);
    auto a = k.Take(1, t0);
    auto b = k.Take(2, t0);
    ASSERT_TRUE(a && b);
    k.Pin(a->Code);
    EXPECT_EQ(k.Take(3, t0)->Code, 11);  // 10 is older but pinned
    k.Pin(11);
    EXPECT_FALSE(k.Take(4, t0));                       // nothing left to lend
    EXPECT_EQ(*k.Take(1, t0), (Slot{10, false, t0}));  // a bound keysym is still found
    k.Unpin(10);
    EXPECT_EQ(k.Take(4, t0)->Code, 10);
}

TEST(SpareKeys, NoSpareCodes) {
    host::SpareKeys k({}, 100ms);
    EXPECT_FALSE(k.Take(1, t0));
    EXPECT_TRUE(k.Bound().empty());
}

TEST(SpareKeys, AFailedBindingFreesTheCodeButIsStillRestored) {
    host::SpareKeys k({5}, 100ms);
    ASSERT_EQ(*k.Take(7, t0), (Slot{5, true, t0}));
    k.Forget(5);
    EXPECT_FALSE(k.Find(7));
    EXPECT_EQ(*k.Take(8, t0 + 1ms), (Slot{5, true, t0 + 1ms}));  // free: no wait
    EXPECT_EQ(k.Bound(), (std::vector<int>{5}));
    EXPECT_TRUE(k.Has(5));
    EXPECT_FALSE(k.Has(6));
}

}  // namespace
