// The two limits of a description of copied files: entries walked and bytes
// described. Large sizes come from sparse files, which take no space.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "node/clip/files.h"
#include "support/tempdir.h"

namespace {

void sparse(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

void emptyFiles(const std::string& dir, int from, int to) {
    for (int i = from; i < to; ++i) {
        const int fd = ::open((dir + "/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
}

TEST(DescribeLimits, EntriesWalked) {
    testing_support::TempDir d;
    const std::string big = d / "big";
    ::mkdir(big.c_str(), 0755);
    // The folder itself counts: 1 + 199998 files + one file with bytes.
    emptyFiles(big, 0, 199998);
    sparse(big + "/sized", 7);
    ::mkdir((d / "next").c_str(), 0755);
    sparse(d / "next/x", 3);
    sparse(d / "top", 5);

    auto got = node::DescribeLocalFiles({big, d / "next", d / "top"});
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].Size, 7) << "200000 entries keep the real size";
    EXPECT_EQ(got[1].Size, node::kClipTooLarge) << "the next folder is cut at its first entry";
    EXPECT_EQ(got[2].Size, 5) << "a later top-level file keeps its size";

    emptyFiles(big, 199998, 199999);
    got = node::DescribeLocalFiles({big, d / "top"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Size, node::kClipTooLarge) << "200001 entries";
    EXPECT_TRUE(got[0].Dir);
    EXPECT_EQ(got[1].Size, 5);
}

TEST(DescribeLimits, BytesDescribed) {
    testing_support::TempDir d;
    ::mkdir((d / "dir").c_str(), 0755);
    sparse(d / "dir/f", 2);
    struct Case {
        std::int64_t before;  // bytes of a top-level file ahead of the folder
        std::int64_t want;    // the folder's size
    } cases[] = {
        {node::kClipTotalLimit, 2},
        {node::kClipTotalLimit + 1, node::kClipTooLarge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.before);
        sparse(d / "huge", c.before);
        const auto got = node::DescribeLocalFiles({d / "huge", d / "dir"});
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].Size, c.before);
        EXPECT_EQ(got[1].Size, c.want);
    }
    // A folder whose own files pass the limit carries the mark.
    sparse(d / "dir/g", node::kClipTotalLimit);
    sparse(d / "dir/h", 1);
    EXPECT_EQ(node::DescribeLocalFiles({d / "dir"})[0].Size, node::kClipTooLarge);
}

}  // namespace
