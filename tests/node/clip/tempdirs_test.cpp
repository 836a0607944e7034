// Private temporary folders and their removal: made 0700, removed without
// following links; a start removes those of runs that ended.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "node/clip/offer.h"
#include "node/clip/tempdirs.h"
#include "support/tempdir.h"

namespace {

bool exists(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// TMPDIR points at dir while this lives.
class TmpDirSet {
  public:
    explicit TmpDirSet(const std::string& dir) {
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirSet() {
        if (old_) {
            ::setenv("TMPDIR", old_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    TmpDirSet(const TmpDirSet&) = delete;
    TmpDirSet& operator=(const TmpDirSet&) = delete;

  private:
    std::optional<std::string> old_;
};

// The ID of a process that has ended: a child that exits at once, reaped.
pid_t endedPid() {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(TempDirs, MadePrivateAndRemovedWithoutFollowingLinks) {
    testing_support::TempDir temp;
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    auto dir = node::MakeClipDir("zelmoran-clip-");
    ::unsetenv("TMPDIR");
    ASSERT_TRUE(dir) << dir.error().Message();
    // The name carries the process that made it.
    EXPECT_EQ(dir->rfind(temp.path() + "/zelmoran-clip-" + std::to_string(::getpid()) + "-", 0), 0u)
        << *dir;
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

// What a run killed during a paste leaves: its folder with the item's folder
// and the hidden scratch folder beside it, both empty. The start's clean-up
// removes such folders of ended runs and keeps everything else.
TEST(TempDirs, StartRemovesFoldersOfEndedRunsOnly) {
    testing_support::TempDir temp;
    const TmpDirSet tmp(temp.path());
    const std::string ended = std::to_string(endedPid());
    const std::string outside = temp / "outside";
    ::mkdir(outside.c_str(), 0700);
    testing_support::WriteFile(outside + "/keep.txt", "keep");

    enum class Kind { Folder, NotPrivate, Link, File };
    struct Case {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Case cases[] = {
        {"zelmoran-clip-" + ended + "-Ab12Cd", Kind::Folder, true},
        {"zelmoran-clip-in-" + ended + "-Ab12Cd", Kind::Folder, true},
        {"zelmoran-clip-Xy34Ef", Kind::Folder, true},     // named before folders carried an ID
        {"zelmoran-clip-1-Ab12Cd", Kind::Folder, false},  // its process runs
        {"zelmoran-clip-" + ended + "-Gh56Ij", Kind::NotPrivate, false},
        {"zelmoran-clip-" + ended + "-Link12", Kind::Link, false},
        {"zelmoran-clip-" + ended + "-File12", Kind::File, false},
        {"zelmoran-clip-" + ended + "-longer1", Kind::Folder, false},
        {"zelmoran-clipboard", Kind::Folder, false},
    };
    for (const Case& c : cases) {
        const std::string p = temp / c.name;
        switch (c.kind) {
            case Kind::Folder:
            case Kind::NotPrivate:
                ASSERT_EQ(::mkdir(p.c_str(), 0700), 0) << p;
                ASSERT_EQ(::chmod(p.c_str(), c.kind == Kind::Folder ? 0700 : 0755), 0) << p;
                ::mkdir((p + "/0").c_str(), 0755);
                ::mkdir((p + "/.0-Kl78Mn").c_str(), 0700);
                break;
            case Kind::Link:
                ASSERT_EQ(::symlink(outside.c_str(), p.c_str()), 0) << p;
                break;
            case Kind::File:
                testing_support::WriteFile(p, "file");
                break;
        }
    }
    auto live = node::MakeClipDir(node::kClipFetchPrefix);
    ASSERT_TRUE(live) << live.error().Message();
    ::mkdir((*live + "/0").c_str(), 0755);

    const node::EndedClipDirs done = node::RemoveEndedClipDirs();
    EXPECT_EQ(done.Removed, 3);
    EXPECT_TRUE(done.Failed.empty()) << done.Failed.front().Message();
    for (const Case& c : cases)
        EXPECT_EQ(exists(temp / c.name), !c.removed) << c.name;
    EXPECT_TRUE(exists(*live + "/0"));
    EXPECT_EQ(testing_support::ReadFile(outside + "/keep.txt"), "keep");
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
