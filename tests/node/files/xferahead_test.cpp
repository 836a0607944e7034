// What a run may start ahead of a file's turn: an upload's local read of the
// next file, only while a small one's answer is awaited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/files/xferahead.h"

namespace {

// A plan of files of these sizes into /d.
node::XferPlan Plan(const std::vector<std::int64_t>& sizes) {
    node::XferPlan p;
    p.Dst = "/d";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = "f" + std::to_string(i);
        p.Items.push_back({"/s/" + n, "/d/" + n, sizes[i]});
    }
    p.Dirs = {"/d/x", "/d/y"};
    return p;
}

TEST(XferAhead, ReadsAheadOnlyWhileASmallFilesAnswerIsAwaited) {
    const node::XferPlan p = Plan({1, 1, 1});
    EXPECT_TRUE(node::ReadsAhead(p, 0, true));
    EXPECT_FALSE(node::ReadsAhead(p, 0, false));  // its content still goes out
    EXPECT_FALSE(node::ReadsAhead(p, 2, true));   // nothing after the last
}

TEST(XferAhead, ExchangesCountAnUploadsFolders) {
    const node::XferPlan p = Plan({1, 2, 3});
    EXPECT_EQ(node::Exchanges(true, p), 5);
    EXPECT_EQ(node::Exchanges(false, p), 3);
}

}  // namespace
