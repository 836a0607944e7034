// What a run may start ahead of a file's turn: never an upload's request, a
// download's requests only for the next few small files inside the
// destination.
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

TEST(XferAhead, RequestsAhead) {
    constexpr std::int64_t small = node::kSmallGet;
    constexpr std::int64_t large = node::kSmallGet + 1;
    struct Case {
        const char* name;
        bool upload;
        std::vector<std::int64_t> sizes;
        int outside;
        int turn;
        int want;
    };
    const std::vector<Case> cases = {
        {"upload, small files", true, {1, 1, 1, 1}, -1, 0, 0},
        {"upload, empty files", true, {0, 0, 0}, -1, 1, 0},
        {"download, small files", false, {1, 0, small, 1}, -1, 0, 3},
        {"download, the last file", false, {1, 1, 1}, -1, 2, 0},
        {"download, at most a few", false, std::vector<std::int64_t>(20, 1), -1, 3,
         node::kGetsAhead},
        {"download, a large file next", false, {1, 1, large, 1}, -1, 0, 1},
        {"download, a large file in its turn", false, {large, 1, 1}, -1, 0, 2},
        {"download, a file leaving the destination", false, {1, 1, 1, 1}, 2, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::RequestsAhead(c.upload, Plan(c.sizes, c.outside), c.turn), c.want);
    }
}

TEST(XferAhead, ExchangesCountAnUploadsFolders) {
    const node::XferPlan p = Plan({1, 2, 3});
    EXPECT_EQ(node::Exchanges(true, p), 5);
    EXPECT_EQ(node::Exchanges(false, p), 3);
}

}  // namespace
