// Every JSON line a peer sends is read in time linear in its length, and a
// line with an object of more than base::kMaxJsonKeys keys is refused like
// any other unreadable line.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json.h"
#include "node/cmd/cmdharness.h"
#include "node/cmd/proto.h"
#include "node/relay/wire.h"
#include "node/screen/frame.h"

namespace {

using Lines = std::vector<std::string>;

// A line whose known fields come first, then n distinct unknown keys, kept
// under size bytes with its LF.
std::string ManyKeyLine(std::size_t n, std::size_t size = node::kMaxCmdLine) {
    std::string s = R"({"t":"move","x":5,"cmd":"tunnel","ok":true,"w":800,"role":"pc")";
    for (std::size_t i = 0; i < n; ++i) {
        const std::string key = ",\"" + std::to_string(i) + "\":0";
        if (s.size() + key.size() + 2 > size) break;
        s += key;
    }
    return s + "}";
}

TEST(PeerLines, EveryDecoderRefusesManyKeys) {
    const std::string many = ManyKeyLine(400000);
    ASSERT_GT(many.size(), 4000000u);
    const std::string few = ManyKeyLine(base::kMaxJsonKeys - 6);

    EXPECT_FALSE(node::DecodeCmd(many));
    EXPECT_FALSE(node::DecodeStateMsg(many));
    EXPECT_FALSE(node::parseRelayHelloForTests(many));
    EXPECT_FALSE(node::parseRelayReply(many));
    EXPECT_FALSE(node::parseRelayProofForTests(many));
    EXPECT_FALSE(node::parseRelayCommand(many));
    EXPECT_FALSE(node::parseRelayCheckReply(many));
    // An unreadable stream request reads as every default.
    EXPECT_EQ(node::DecodeStreamReq(many).W, 0);

    // The same fields with as many keys as an object may hold.
    auto cmd = node::DecodeCmd(few);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->X, 5);
    EXPECT_TRUE(node::DecodeStateMsg(few));
    EXPECT_TRUE(node::parseRelayHelloForTests(few));
    EXPECT_TRUE(node::parseRelayReply(few));
    EXPECT_TRUE(node::parseRelayProofForTests(few));
    EXPECT_TRUE(node::parseRelayCommand(few));
    EXPECT_TRUE(node::parseRelayCheckReply(few));
    EXPECT_EQ(node::DecodeStreamReq(few).W, 800);
}

// The relay's online-check answer lists many computers: the cap is per object.
TEST(PeerLines, LongListsOfSmallObjectsAreRead) {
    std::string line = R"({"ok":true,"pcs":[)";
    for (int i = 0; i < 500; ++i) {
        if (i > 0) line += ',';
        line +=
            R"({"id":"a","num":)" + std::to_string(i) + R"(,"name":"n","auth":true,"online":true})";
    }
    line += "]}";
    auto check = node::parseRelayCheckReply(line);
    ASSERT_TRUE(check) << check.error().Message();
    ASSERT_EQ(check->PCs.size(), 500u);
    EXPECT_EQ(check->PCs[499].Num, 499);
}

// Over a real session: the many-key line is skipped and the next one runs.
TEST(PeerLines, CommandSessionSkipsAManyKeyLine) {
    nodetest::CmdHost host;
    host.Start();
    auto v = nodetest::Viewer::Dial(host.port);
    ASSERT_TRUE(v);
    ASSERT_TRUE(v->Line());
    const std::string many = ManyKeyLine(400000, node::kMaxCmdLine);
    ASSERT_GT(many.size(), 4000000u);
    v->Send(many + "\n");
    v->Send(R"({"t":"move","x":1})"
            "\n");
    EXPECT_EQ(v->Sync(), Lines{});
    EXPECT_EQ(host.TakeCalls(), Lines{"MoveBy 1 0"});
}

}  // namespace
