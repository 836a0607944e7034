// The viewer's reading of the host's lines: blank and foreign lines are
// skipped, keys match regardless of case, and what the viewer does not use
// is left out.
#include "node/cmd/notice.h"

#include <gtest/gtest.h>

namespace {

TEST(Notice, Decoding) {
    EXPECT_FALSE(node::DecodeNotice(""));
    EXPECT_FALSE(node::DecodeNotice(" \r\n"));
    EXPECT_FALSE(node::DecodeNotice("null"));
    EXPECT_FALSE(node::DecodeNotice(R"({"t":5})"));
    auto n = node::DecodeNotice(R"( {"T":"blank","on":true,"error":"нельзя","m":true,"n":42} )");
    ASSERT_TRUE(n);
    node::Notice want;
    want.T = "blank";
    want.On = true;
    want.Error = "нельзя";
    want.M = true;
    want.N = 42;
    EXPECT_EQ(*n, want);
    // The host's own keys beyond the notice are read past.
    auto full = node::DecodeNotice(
        R"({"t":"blank","v":0,"udp":["a"],"on":true,"error":"нельзя","cx":3,"cy":4,"m":true,"n":42})");
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, want);
}

}  // namespace
