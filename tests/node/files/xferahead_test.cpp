// What a run may start ahead of a file's turn: a download's requests only for
// the next few small files inside the destination; an upload's local read of
// the next file only while a small one's answer is awaited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node/files/xferahead.h"

namespace {

// A plan of files of these sizes into /d; the file at outside would land
// outside it.
node::XferPlan Plan(const std::vector<std::int64_t>& sizes, int outside = -1) {
    node::XferPlan p;
    p.Dst = "/d";
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const std::string n = "f" + std::to_string(i);
        p.Items.push_back(
            {"/s/" + n, static_cast<int>(i) == outside ? "/d/../" + n : "/d/" + n, sizes[i]});
    }
    p.Dirs = {"/d/x", "/d/y"};
    return p;
}

TEST(XferAhead, GetsAhead) {
    constexpr std::int64_t small = node::kSmallGet;
    constexpr std::int64_t large = node::kSmallGet + 1;
    struct Case {
        const char* name;
        std::vector<std::int64_t> sizes;
        int outside;
        int turn;
        int want;
    };
    const std::vector<Case> cases = {
        {"small files", {1, 0, small, 1}, -1, 0, 3},
        {"the last file", {1, 1, 1}, -1, 2, 0},
        {"at most a few", std::vector<std::int64_t>(20, 1), -1, 3, node::kGetsAhead},
        {"a large file next", {1, 1, large, 1}, -1, 0, 1},
        {"a large file in its turn", {large, 1, 1}, -1, 0, 2},
        {"a file leaving the destination", {1, 1, 1, 1}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::GetsAhead(Plan(c.sizes, c.outside), c.turn), c.want);
    }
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
