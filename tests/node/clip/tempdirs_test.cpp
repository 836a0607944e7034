// Private temporary folders and their removal: made 0700, removed without
// following links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "node/clip/offer.h"
#include "node/clip/tempdirs.h"
#include "support/tempdir.h"

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

TEST(TempDirs, MadePrivateAndRemovedWithoutFollowingLinks) {
    testing_support::TempDir temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    auto dir = node::MakeClipDir("zelmoran-clip-");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(dir) << dir.error().Message();
    EXPECT_EQ(dir->rfind(temp.path() + "/zelmoran-clip-", 0), 0u) << *dir;
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Outside the folder: a tree that links inside point at.
    const std::string outside = temp / "outside";
    ::mkdir(outside.c_str(), 0755);
    testing_support::WriteFile(outside + "/keep.txt", "keep");
    ::mkdir((*dir + "/0").c_str(), 0755);
    ::mkdir((*dir + "/0/sub").c_str(), 0755);
    testing_support::WriteFile(*dir + "/0/sub/f", "f");
    ::symlink(outside.c_str(), (*dir + "/0/to-dir").c_str());
    ::symlink((outside + "/keep.txt").c_str(), (*dir + "/0/to-file").c_str());
    ::mkfifo((*dir + "/0/pipe").c_str(), 0600);

    ASSERT_TRUE(node::RemoveTree(*dir));
    EXPECT_FALSE(exists(*dir));
    EXPECT_EQ(testing_support::ReadFile(outside + "/keep.txt"), "keep");

    // A link named as the folder is refused, its target untouched.
    const std::string link = temp / "link";
    ::symlink(outside.c_str(), link.c_str());
    EXPECT_FALSE(node::RemoveTree(link));
    EXPECT_TRUE(exists(outside + "/keep.txt"));
}

TEST(TempDirs, TreeSize) {
    testing_support::TempDir d;
    EXPECT_EQ(node::treeSize(d / "missing"), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    ::mkdir((d / "a").c_str(), 0755);
    testing_support::WriteFile(d / "a/x", "12345");
    testing_support::WriteFile(d / "y", "12");
    ::symlink("0123456789", (d / "l").c_str());  // counts its own size
    EXPECT_EQ(node::treeSize(d.path()), (std::pair<std::int64_t, std::int64_t>{17, 4}));
}

}  // namespace
