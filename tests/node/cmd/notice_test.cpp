// The viewer's reading of the host's lines: blank and foreign lines are
// skipped, keys match regardless of case, and a line reads as the host's
// state message that wrote it.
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
    // The keys the viewer leaves unused are read as the host wrote them.
    auto full = node::DecodeNotice(
        R"({"t":"blank","v":0,"udp":["a"],"on":true,"error":"нельзя","cx":3,"cy":4,"m":true,"n":42})");
    ASSERT_TRUE(full);
    want.UDP = {"a"};
    want.CX = 3;
    want.CY = 4;
    EXPECT_EQ(*full, want);
    // What the host encodes reads back whole.
    node::StateMsg sent;
    sent.T = "clipfiles";
    sent.V = 7;
    sent.Blocked = true;
    sent.F = {{"/tmp/a.txt", "a.txt", 3, false}, {"/tmp/d", "d", 10, true}};
    sent.Name = "Дом";
    sent.Num = 123456789;
    sent.ClipIn = true;
    sent.O = "o1";
    sent.To = "/tmp/in";
    sent.I = {0, 2};
    sent.What = "sleep";
    sent.By = "user";
    auto back = node::DecodeNotice(node::EncodeStateMsg(sent));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sent);
}

}  // namespace
