// Hidden files a killed writer left beside its targets: a writer in that
// folder removes those no one holds that have not changed for a while, and
// nothing else, whatever their mode; the folder is read for them at most
// once a minute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "node/files/abandoned.h"
#include "node/files/asnobody.h"
#include "node/files/filesfix.h"
#include "node/files/incoming.h"
#include "node/files/tempname.h"
#include "support/tempdir.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;

constexpr char kPrefix[] = ".zm-test-";

// Sets path's modification time (not following a link) to two minutes ago.
void MakeOld(const std::string& path) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 120;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A prefix of hidden names that no other test of this process uses: what
// the process remembers of a folder it read goes by the folder's inode,
// which the file system may give to a later test's new folder.
std::string FreshPrefix() {
    return node::tempName(".zm-") + "-";
}

// A new folder for the hidden files of a prefix of its own.
struct LeftoverFolder {
    LeftoverFolder() { Mkdir(dir); }

    testing_support::TempDir d;
    const std::string dir = d / "dst";
    const std::string prefix = FreshPrefix();
    const std::string hidden = dir + "/" + prefix;  // a name is this and 16 hex digits
};

// Receives content into the existing file name of dir, which takes a hidden
// name of prefix on the way.
void Replace(const std::string& dir, const std::string& name, const std::string& content,
             const std::string& prefix) {
    base::Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirfd.valid()) << dir;
    auto in = node::IncomingFile::Create(dirfd.get(), name, prefix, 0644);
    ASSERT_TRUE(in) << in.error().Message();
    ASSERT_EQ(::write(in->Fd(), content.data(), content.size()),
              static_cast<ssize_t>(content.size()));
    auto done = in->Commit();
    ASSERT_TRUE(done) << done.error().Message();
}

// The sweep knows a writer's hidden names by the shape tempName writes.
TEST(AbandonedFiles, HiddenNamesAreReadAsWritten) {
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(node::isTempName(node::tempName(kPrefix), kPrefix));
    const struct {
        const char* name;
        bool hidden;
    } cases[] = {
        {".zm-test-0123456789abcdef", true},
        {".zm-test-0123456789ABCDEF", false},   // upper case is no writer's
        {".zm-test-0123456789abcde", false},    // a digit short
        {".zm-test-0123456789abcdef0", false},  // a digit over
        {".zm-test-0123456789abcdeg", false},
        {".zm-other-0123456789abcdef", false},
        {"0123456789abcdef", false},
        {".zm-test-", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(node::isTempName(c.name, kPrefix), c.hidden);
    }
}

TEST(AbandonedFiles, TheNextWriterRemovesOnlyWhatNoOneHoldsOrChanged) {
    const LeftoverFolder f;
    const std::string abandoned = f.hidden + "0123456789abcdef";
    const std::string held = f.hidden + "1111111111111111";
    const std::string recent = f.hidden + "2222222222222222";
    const std::string link = f.hidden + "3333333333333333";
    const std::string folder = f.hidden + "4444444444444444";
    const std::string notes = f.hidden + "notes.txt";
    const std::string other = f.dir + "/.zm-other-0123456789abcdef";
    for (const std::string& p : {abandoned, held, recent, notes, other})
        Put(p, "partial");
    Put(f.d / "outside", "keep");
    ASSERT_EQ(::symlink((f.d / "outside").c_str(), link.c_str()), 0);
    Mkdir(folder);
    for (const std::string& p : {abandoned, held, link, folder, notes, other})
        MakeOld(p);
    // A writer still at work on held.
    base::Fd writer(::open(held.c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(writer.valid());
    ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
    Put(f.dir + "/f", "old");

    Replace(f.dir, "f", "new", f.prefix);
    EXPECT_EQ(Read(f.dir + "/f"), "new");
    EXPECT_FALSE(Exists(abandoned));
    for (const std::string& p : {held, recent, link, folder, notes, other})
        EXPECT_TRUE(Exists(p)) << p;
    EXPECT_EQ(Read(f.d / "outside"), "keep");

    // Judging them changed nothing of them.
    EXPECT_EQ(Read(held), "partial");
    EXPECT_EQ(Read(recent), "partial");

    // Once the writer is gone and they have aged, they go when the folder is
    // next read, a minute after it was: the next writer within that minute
    // leaves them.
    writer.reset();
    MakeOld(recent);
    MakeOld(held);
    Replace(f.dir, "f", "newer", f.prefix);
    EXPECT_EQ(Read(f.dir + "/f"), "newer");
    EXPECT_TRUE(Exists(recent));
    EXPECT_TRUE(Exists(held));
    base::Fd dirfd(::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirfd.valid());
    node::SweepAbandoned(dirfd.get(), f.prefix,
                         std::chrono::steady_clock::now() + node::kAbandonedAfter);
    EXPECT_FALSE(Exists(recent));
    EXPECT_FALSE(Exists(held));
    for (const std::string& p : {link, folder, notes, other})
        EXPECT_TRUE(Exists(p)) << p;
}

// A folder is read for leftovers at most once a minute, whether a writer at
// work holds a file there or nothing was left: a leftover that turns up in
// between waits for the first reading a minute after the last.
TEST(AbandonedFiles, AFolderIsReadAtMostOnceAMinute) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const bool held : {true, false}) {
        SCOPED_TRACE(held ? "a file held there" : "nothing held there");
        const LeftoverFolder f;
        const std::string atWork = f.hidden + "1111111111111111";
        const std::string first = f.hidden + "0123456789abcdef";
        const std::string later = f.hidden + "fedcba9876543210";
        base::Fd writer;
        if (held) {
            Put(atWork, "partial");
            MakeOld(atWork);
            writer.reset(::open(atWork.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);
        }
        base::Fd dirfd(::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(dirfd.valid());
        Put(first, "partial");
        MakeOld(first);
        node::SweepAbandoned(dirfd.get(), f.prefix, t0);
        EXPECT_FALSE(Exists(first));

        Put(later, "partial");
        MakeOld(later);
        node::SweepAbandoned(dirfd.get(), f.prefix,
                             t0 + node::kAbandonedAfter - std::chrono::seconds(1));
        EXPECT_TRUE(Exists(later));
        node::SweepAbandoned(dirfd.get(), f.prefix, t0 + node::kAbandonedAfter);
        EXPECT_FALSE(Exists(later));
        EXPECT_EQ(Exists(atWork), held);
    }
}

// The lock is asked for on a handle open for writing where the leftover
// allows it (NFS grants an exclusive lock on no other), and that open
// changes nothing of the file; nothing but a regular file is opened at all
// (a pipe's reader would see its writer come and go).
TEST(AbandonedFiles, OnlyLeftoversAreOpenedAndForWritingUnchanged) {
    const LeftoverFolder f;
    const std::string recent = f.hidden + "0123456789abcdef";
    const std::string pipe = f.hidden + "1111111111111111";
    Put(recent, "partial");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    base::Fd reader(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    struct stat before {};
    ASSERT_EQ(::stat(recent.c_str(), &before), 0);
    base::Fd events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(events.valid());
    const int recentWatch = ::inotify_add_watch(events.get(), recent.c_str(), IN_ALL_EVENTS);
    const int pipeWatch = ::inotify_add_watch(events.get(), pipe.c_str(), IN_ALL_EVENTS);
    ASSERT_GE(recentWatch, 0);
    ASSERT_GE(pipeWatch, 0);

    base::Fd dirfd(::open(f.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(dirfd.valid());
    node::SweepAbandoned(dirfd.get(), f.prefix);

    std::vector<std::string> seen;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(events.get(), buf, sizeof buf)) > 0;) {
        for (ssize_t off = 0; off < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
            const std::string which = e->wd == recentWatch ? "recent" : "pipe";
            if (e->mask & IN_OPEN) seen.push_back(which + " opened");
            if (e->mask & IN_CLOSE_WRITE) seen.push_back(which + " closed after writing");
            if (e->mask & IN_CLOSE_NOWRITE) seen.push_back(which + " closed after reading");
            if (e->mask & (IN_MODIFY | IN_ATTRIB)) seen.push_back(which + " changed");
            off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    EXPECT_THAT(seen, testing::ElementsAre("recent opened", "recent closed after writing"));
    EXPECT_EQ(Read(recent), "partial");
    struct stat after {};
    ASSERT_EQ(::stat(recent.c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(Exists(pipe));
}

// The hidden copy of a replaced read-only file has that file's mode, which
// its owner may not open for writing (root may, so this runs as an ordinary
// user): left behind, it goes like a writable one beside it.
void CheckReadOnlyLeftovers(const std::string& dir) {
    ASSERT_NE(::geteuid(), 0u) << "must not run as root";
    const std::string prefix = FreshPrefix();
    const std::string readOnly = dir + "/" + prefix + "5555555555555555";
    const std::string writable = dir + "/" + prefix + "6666666666666666";
    for (const auto& [p, mode] : {std::pair{readOnly, 0444}, std::pair{writable, 0644}}) {
        Put(p, "partial");
        ASSERT_EQ(::chmod(p.c_str(), static_cast<mode_t>(mode)), 0) << p;
        MakeOld(p);
    }
    Put(dir + "/f", "old");
    Replace(dir, "f", "new", prefix);
    EXPECT_EQ(Read(dir + "/f"), "new");
    EXPECT_FALSE(Exists(readOnly));
    EXPECT_FALSE(Exists(writable));
}

TEST(AbandonedFiles, ReadOnlyLeftoversGoToo) {
    if (::geteuid() == 0) {
        filestest::RunAsNobody("AbandonedFiles.ReadOnlyLeftoversGoTooAsNobody");
        return;
    }
    testing_support::TempDir d;
    CheckReadOnlyLeftovers(d.path());
}

// The half that runs as nobody.
TEST(AbandonedFiles, ReadOnlyLeftoversGoTooAsNobody) {
    if (!filestest::AsNobody()) GTEST_SKIP() << "started by AbandonedFiles.ReadOnlyLeftoversGoToo";
    testing_support::TempDir d;
    CheckReadOnlyLeftovers(d.path());
}

}  // namespace
