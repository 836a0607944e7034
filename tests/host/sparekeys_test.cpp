#include "host/sparekeys.h"

#include <gtest/gtest.h>

namespace {

using Slot = host::SpareKeys::Slot;

TEST(SpareKeys, LendsFreeCodesThenTheLeastRecentlyUsed) {
    host::SpareKeys k({200, 201, 202});
    EXPECT_EQ(*k.Take(0x1000430), (Slot{200, true}));
    EXPECT_EQ(*k.Take(0x1000431), (Slot{201, true}));
    EXPECT_EQ(*k.Take(0x1000430), (Slot{200, false}));  // already bound
    EXPECT_EQ(*k.Take(0x1000432), (Slot{202, true}));
    // All taken: 201 was used longest ago.
    EXPECT_EQ(*k.Take(0x1000433), (Slot{201, true}));
    EXPECT_FALSE(k.Find(0x1000431));
    EXPECT_EQ(k.Find(0x1000433), 201);
    EXPECT_EQ(k.Bound(), (std::vector<int>{200, 201, 202}));
}

TEST(SpareKeys, PinnedCodesKeepTheirKeysym) {
    host::SpareKeys k({10, 11});
    auto a = k.Take(1);
    auto b = k.Take(2);
    ASSERT_TRUE(a && b);
    k.Pin(a->Code);
    EXPECT_EQ(*k.Take(3), (Slot{11, true}));  // 10 is older but pinned
    k.Pin(11);
    EXPECT_FALSE(k.Take(4));                   // nothing left to lend
    EXPECT_EQ(*k.Take(1), (Slot{10, false}));  // a bound keysym is still found
    k.Unpin(10);
    EXPECT_EQ(*k.Take(4), (Slot{10, true}));
}

TEST(SpareKeys, NoSpareCodes) {
    host::SpareKeys k({});
    EXPECT_FALSE(k.Take(1));
    EXPECT_TRUE(k.Bound().empty());
}

TEST(SpareKeys, AFailedBindingFreesTheCodeButIsStillRestored) {
    host::SpareKeys k({5});
    ASSERT_EQ(*k.Take(7), (Slot{5, true}));
    k.Forget(5);
    EXPECT_FALSE(k.Find(7));
    EXPECT_EQ(*k.Take(8), (Slot{5, true}));
    EXPECT_EQ(k.Bound(), (std::vector<int>{5}));
    EXPECT_TRUE(k.Has(5));
    EXPECT_FALSE(k.Has(6));
}

}  // namespace
