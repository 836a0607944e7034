// Paths, roots, error codes and the guarded operations on real folders in a
// temporary directory.
#include "node/files/ops.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "base/fd.h"
#include "base/format.h"
#include "node/files/errors.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/names.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;
using filestest::Read;

// Backslashes count as slashes, and dots are resolved on the text alone. In "/a/../../b" the first
// ".." cancels "a" and the second stops at the root, giving "/b"; the relative "a/../../b" has no
// root to stop at and keeps one, giving "../b". An empty path stays empty and does not become ".".
TEST(CleanPath, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"/", "/"},
        {"\\", "/"},
        {"C:\\Users\\a", "C:/Users/a"},
        {"\\home\\u\\", "/home/u"},
        {"//a///b/", "/a/b"},
        {"/a/./b/.", "/a/b"},
        {"/a/../../b", "/b"},
        {"/..", "/"},
        {"a/..", "."},
        {".", "."},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"/a/b/..\\c", "/a/c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node::CleanPath(c.in), c.out) << c.in;
    }
}

// The path is cleaned before it is cut: "/a/../b/c" becomes "/b/c", whose parent is "/b". Both "/"
// and the empty path have the empty string as parent.
TEST(ParentOf, Table) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""}, {"/", ""}, {"/a", "/"}, {"/a/b/", "/a"}, {"\\a\\b", "/a"}, {"/a/../b/c", "/b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node::parentOf(c.in), c.out) << c.in;
    }
}

// Builds a volumes folder with one real folder and three links, to see what each kind of entry
// turns into in the list of roots.
TEST(Roots, HomeSlashAndVolumes) {
    testing_support::TempDir tmp;
    const std::string vols = tmp / "vols";
    Mkdir(vols);
    Mkdir(tmp / "disk");
    Mkdir(vols + "/B");
    // "/" is already in the list, so this link must not add it a second time.
    ASSERT_EQ(::symlink("/", (vols + "/boot").c_str()), 0);  // the system disk
    // Listed under the folder it points to, not under the link's own path.
    ASSERT_EQ(::symlink((tmp / "disk").c_str(), (vols + "/A").c_str()), 0);
    // A link to nothing can't be resolved and stays in the list under its own path.
    ASSERT_EQ(::symlink((tmp / "nowhere").c_str(), (vols + "/C").c_str()), 0);

    // Besides collecting the names, this checks that each root is marked as a folder and has size
    // 0.
    auto names = [](const std::vector<node::FileEntry>& rs) {
        std::vector<std::string> out;
        for (const auto& r : rs) {
            EXPECT_TRUE(r.Dir);
            EXPECT_EQ(r.Size, 0);
            out.push_back(r.Name);
        }
        return out;
    };
    // Home comes first with its trailing slash cut, then "/", then the volumes in order of their
    // names there: A (shown as its target), B, C. The volumes folder that does not exist adds
    // nothing and is no error.
    EXPECT_EQ(names(node::rootsFrom("/home/u/", {vols, tmp / "missing"})),
              (std::vector<std::string>{"/home/u", "/", tmp / "disk", vols + "/B", vols + "/C"}));
    EXPECT_EQ(names(node::rootsFrom("", {})), (std::vector<std::string>{"/"}));

    testing_support::TempHome home;
    const auto rs = names(node::roots());
    // Only a lower bound, since the machine running the test may have volumes of its own after the
    // first two.
    ASSERT_GE(rs.size(), 2u);
    EXPECT_EQ(rs[0], home.path());
    EXPECT_EQ(rs[1], "/");
}

// opTarget cleans a path and splits it into the folder and the last name, which the guarded
// operations need, and refuses roots and relative paths. Roots are compared without regard to
// letter case, so "/HOME/U/" is refused. "/home/u/.." passes, because it cleans to "/home", which
// is not itself a root though it holds one.
TEST(OpTarget, Table) {
    const std::vector<node::FileEntry> roots = node::rootsFrom("/home/u", {});
    const struct {
        const char* path;
        const char* code;  // "" for a target
        const char* parent;
        const char* last;
    } cases[] = {
        {"", "root", "", ""},
        {"/", "root", "", ""},
        {"\\", "root", "", ""},
        {"/home/u", "root", "", ""},
        {"/HOME/U/", "root", "", ""},
        {"/home/u/..", "", "/", "home"},
        {"a/b", "badpath", "", ""},
        {".", "badpath", "", ""},
        {"/home/u/x", "", "/home/u", "x"},
        {"\\home\\u\\x\\", "", "/home/u", "x"},
        {"/home", "", "/", "home"},
        {"/home/u/a/../b", "", "/home/u", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto t = node::opTarget(c.path, roots);
        if (*c.code == '\0') {
            // Stops here on a refusal, since the lines below read the pair through the result.
            ASSERT_TRUE(t) << t.error().Message();
            EXPECT_EQ(t->first, c.parent);
            EXPECT_EQ(t->second, c.last);
        } else {
            ASSERT_FALSE(t);
            EXPECT_EQ(node::ErrCode(t.error()), c.code);
        }
    }
    EXPECT_EQ(node::opTarget("", roots).error().Message(), "это корень — его не трогаем");
    // The message quotes the path as it was given, with its backslash, and not in its cleaned
    // form.
    EXPECT_EQ(node::opTarget("a\\b", roots).error().Message(), "путь не полный: a\\b");
}

// ErrCode looks through wrapped errors for something it can name. A code given by an OpError wins
// over the errno beneath it, so "root" around ENOENT is "root". A RemoteError inside wins over the
// OpError around it, so "denied" around "exists" gives "exists". An errno without a code, such as
// EIO, gives the empty string.
TEST(ErrCode, Chain) {
    const base::Error noent = base::SysError(ENOENT, "open /x");
    const struct {
        base::Error err;
        const char* code;
    } cases[] = {
        {base::Error(), ""},
        {base::Error("something"), ""},
        {base::SysError(EEXIST), "exists"},
        {base::SysError(ENOTEMPTY), "exists"},
        {noent, "missing"},
        {base::Errorf("list: %w", noent), "missing"},
        {base::SysError(EBUSY), "busy"},
        {base::SysError(ETXTBSY), "busy"},
        {base::SysError(EACCES), "denied"},
        {base::SysError(EPERM), "denied"},
        {base::SysError(EIO), ""},
        {node::NameError{"char", ":"}.Err(), "badname"},
        {base::Errorf("outer: %w", node::NameError{"long", ""}.Err()), "badname"},
        {node::OpError("root", noent), "root"},
        {base::Errorf("wrapped: %w", node::OpError("busy", noent)), "busy"},
        {node::OpError("denied", node::RemoteError("exists", "x")), "exists"},
        {node::RemoteError("unknown", "old"), "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node::ErrCode(c.err), c.code) << c.err.Message();
    }
    // An OpError keeps its cause's text and its errno reachable.
    const base::Error op = node::opFail(noent);
    // opFail adds a code without changing what the user reads, and callers can still test for the
    // errno.
    EXPECT_EQ(op.Message(), noent.Message());
    EXPECT_TRUE(base::IsSys(op, ENOENT));
    EXPECT_EQ(node::ErrCode(op), "missing");
    // One already in the chain is kept as it is.
    const base::Error wrapped = base::Errorf("x: %w", node::OpError("root", noent));
    EXPECT_EQ(node::opFail(wrapped).Message(), wrapped.Message());
    EXPECT_EQ(node::ErrCode(node::opFail(wrapped)), "root");
    // A success passes through opFail as a success, so it can wrap a result that has not been
    // checked yet.
    EXPECT_TRUE(node::opFail(base::Status{}));
}

// A temporary home among the roots, with "/" beside it as the shipped roots
// have.
class OpsTest : public ::testing::Test {
  protected:
    // Full path of something inside the temporary home.
    std::string H(const std::string& rel) const { return home / rel; }
    testing_support::TempDir home;
    // Must stay below home: members are initialised in the order they are declared, and this one
    // reads home.path().
    std::vector<node::FileEntry> roots = node::rootsFrom(home.path(), {});
};

// Rows are refused for the path, then for the name, then by the file system. "missing/x" fails
// because MakeDir makes one level only; the folder above has to exist already.
TEST_F(OpsTest, MakeDir) {
    Mkdir(H("have"));
    const struct {
        std::string path;
        const char* code;
    } cases[] = {
        {"/", "root"},
        {"", "root"},
        {"rel/x", "badpath"},
        {home.path(), "root"},
        {H(std::string(256, 'n')), "badname"},
        {H("have"), "exists"},
        {H("missing/x"), "missing"},
        {H("new"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto st = node::MakeDir(c.path, roots);
        if (*c.code == '\0') {
            EXPECT_TRUE(st) << st.error().Message();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(node::ErrCode(st.error()), c.code) << st.error().Message();
        }
    }
    struct stat st {};
    // Looks at the disk as well, so that a success without a folder behind it would be noticed.
    ASSERT_EQ(::stat(H("new").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(node::MakeDir("rel/x", roots).error().Message(), "путь не полный: rel/x");
    EXPECT_EQ(node::MakeDir(H(std::string(256, 'n')), roots).error().Message(),
              "имя слишком длинное");
    // A colon is an ordinary character of a name here.
    EXPECT_TRUE(node::MakeDir(H("x:y"), roots));
    ASSERT_EQ(::stat(H("x:y").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Unlike MakeDir, this makes the missing levels in between and takes an existing folder as
// success. A relative path is still refused.
TEST_F(OpsTest, MakeDirs) {
    ASSERT_TRUE(node::MakeDirs(H("a/b/c"), roots));
    EXPECT_TRUE(Exists(H("a/b/c")));
    EXPECT_TRUE(node::MakeDirs(H("a/b"), roots));  // existing: fine
    Put(H("file"), "x");
    // A plain file stands where a folder is needed, so the call has to fail.
    EXPECT_FALSE(node::MakeDirs(H("file/sub"), roots));
    EXPECT_EQ(node::ErrCode(node::MakeDirs("a/b", roots).error()), "badpath");
}

TEST_F(OpsTest, RenameIn) {
    Put(H("a.txt"), "A");
    Put(H("b.txt"), "B");
    Put(H("c.txt"), "C");
    // The rows run in order on the same three files. Several need a.txt in place, so the row that
    // renames it to A.TXT comes last; a new row that uses a.txt belongs above it. That last row
    // also needs a temporary folder on a case-sensitive file system.
    const struct {
        std::string path, name;
        const char* code;
        std::string result;
    } cases[] = {
        {H("a.txt"), "a.txt", "", H("a.txt")},  // the same name: nothing happens
        {H("none"), "x", "missing", ""},
        {H("a.txt"), "b.txt", "exists", ""},
        {H("a.txt"), "x/y", "badname", ""},
        {H("a.txt"), "x\\y", "badname", ""},
        {H("c.txt"), "a:b.txt", "", H("a:b.txt")},
        {H("a.txt"), "", "badname", ""},
        {H("a.txt"), "..", "badname", ""},
        {home.path(), "other", "root", ""},
        {"a.txt", "c", "badpath", ""},
        {H("a.txt"), "A.TXT", "", H("A.TXT")},  // a case-sensitive file system: a new name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " -> " + c.name);
        auto r = node::RenameIn(c.path, c.name, roots);
        if (*c.code == '\0') {
            ASSERT_TRUE(r) << r.error().Message();
            EXPECT_EQ(*r, c.result);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(node::ErrCode(r.error()), c.code) << r.error().Message();
        }
    }
    // A refused rename must leave both files alone: b.txt still holds "B" after a.txt was refused
    // its name.
    EXPECT_EQ(Read(H("A.TXT")), "A");
    EXPECT_EQ(Read(H("b.txt")), "B");
    EXPECT_EQ(Read(H("a:b.txt")), "C");
    EXPECT_FALSE(Exists(H("a.txt")));
    auto taken = node::RenameIn(H("A.TXT"), "b.txt", roots);
    EXPECT_EQ(taken.error().Message(),
              "rename " + H("A.TXT") + " " + H("b.txt") + ": file already exists");
}

// Two names of one file: renaming one onto the other is the same-file case
// and changes nothing that matters; it is not refused.
TEST_F(OpsTest, RenameOntoSameFilePasses) {
    Put(H("one"), "1");
    ASSERT_EQ(::link(H("one").c_str(), H("two").c_str()), 0);
    EXPECT_TRUE(node::RenameIn(H("one"), "two", roots));
    // Only the target name is checked. Whether "one" is still there is left open.
    EXPECT_EQ(Read(H("two")), "1");
}

TEST_F(OpsTest, RemovePath) {
    testing_support::TempDir other;
    // A folder outside the home, which two links below point to. The snapshot taken here is
    // compared at the end to show that removal never went through a link.
    filestest::MakeOutside(other / "keep");
    const std::string before = filestest::Snapshot(other.path());

    Mkdir(H("tree"));
    Mkdir(H("tree/sub"));
    Put(H("tree/sub/f"), "f");
    Put(H("tree/.hidden"), "h");
    ASSERT_EQ(::symlink((other / "keep").c_str(), H("tree/link").c_str()), 0);
    ASSERT_EQ(::symlink((other / "keep").c_str(), H("dirlink").c_str()), 0);
    // Opening a FIFO to read blocks until a writer comes, so a removal that opened each entry in
    // the ordinary way would hang here.
    ASSERT_EQ(::mkfifo(H("tree/fifo").c_str(), 0600), 0);

    // The row with "/x/.." cleans to the home itself, so it must be refused as a root. The links
    // and the tree go last, after the refusals have had their chance to do damage.
    const struct {
        std::string path;
        const char* code;
    } cases[] = {
        {"/", "root"},          {"", "root"},
        {home.path(), "root"},  {node::CleanPath(home.path() + "/x/.."), "root"},
        {H("none"), "missing"}, {"tree", "badpath"},
        {H("dirlink"), ""},  // the link goes, its folder stays
        {H("tree"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto st = node::RemovePath(c.path, roots);
        if (*c.code == '\0') {
            EXPECT_TRUE(st) << st.error().Message();
        } else {
            ASSERT_FALSE(st);
            EXPECT_EQ(node::ErrCode(st.error()), c.code) << st.error().Message();
        }
    }
    EXPECT_FALSE(Exists(H("tree")));
    EXPECT_FALSE(Exists(H("dirlink")));
    EXPECT_EQ(filestest::Snapshot(other.path()), before);
}

// The home folder in another letter case is still a root.
TEST(RemovePathRoots, HomeInOtherCase) {
    testing_support::TempDir tmp;
    const std::string home = tmp / "Home";
    Mkdir(home);
    const auto roots = node::rootsFrom(home, {});
    // No folder "HOME" exists on a case-sensitive file system. The answer is still "root" and not
    // "missing", so the roots are checked before the disk is.
    auto st = node::RemovePath(tmp / "HOME", roots);
    ASSERT_FALSE(st);
    EXPECT_EQ(node::ErrCode(st.error()), "root");
    EXPECT_TRUE(Exists(home));
}

// removeIn works on an open folder and one name in it. Anything that is not a plain name is
// refused, above all "../x", which would reach the file x next to d.
TEST_F(OpsTest, RemoveInTakesOneName) {
    Mkdir(H("d"));
    Put(H("x"), "x");
    const base::Fd d(::open(H("d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(d.valid());
    for (const char* bad : {"..", ".", "", "../x", "a/b"}) {
        EXPECT_FALSE(node::removeIn(d.get(), bad)) << bad;
    }
    EXPECT_TRUE(Exists(H("x")));
    const base::Fd top(::open(home.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(top.valid());
    // The same file goes without complaint when it is named from its own folder.
    EXPECT_TRUE(node::removeIn(top.get(), "x"));
    EXPECT_FALSE(Exists(H("x")));
}

// 3,000 folders inside one another: deeper than any path may be written,
// and more than a process may hold open.
TEST_F(OpsTest, DeepTreeRemoves) {
    // Below "deep" come 2,999 levels of "/d", two bytes each, so the path grows to about 6,000
    // bytes, past Linux's limit of 4,096. That is why the tree is built with mkdirat and openat,
    // one level at a time.
    constexpr int kDepth = 3000;
    base::Fd cur(::open(home.path().c_str(), O_DIRECTORY | O_RDONLY));
    ASSERT_TRUE(cur.valid());
    for (int i = 0; i < kDepth; ++i) {
        const char* name = i == 0 ? "deep" : "d";
        ASSERT_EQ(::mkdirat(cur.get(), name, 0755), 0) << i;
        // Every 500th level gets a file beside the next folder, so that removal meets files at
        // depth too. The path goes through /proc/self/fd because the real one gets too long. At i
        // == 0 cur is still the home, so that first file lies outside the tree.
        if (i % 500 == 0) Put("/proc/self/fd/" + std::to_string(cur.get()) + "/f", "x");
        // openat reads the old descriptor before the assignment replaces it, so the walk never
        // needs the full path.
        cur = base::Fd(::openat(cur.get(), name, O_DIRECTORY | O_RDONLY));
        ASSERT_TRUE(cur.valid()) << i;
    }
    cur.reset();
    auto st = node::RemovePath(H("deep"), roots);
    EXPECT_TRUE(st) << st.error().Message();
    EXPECT_FALSE(Exists(H("deep")));
}

// A folder inside the tree being removed is swapped, over and over, for a
// link to a folder outside the roots. Whatever the timing, nothing outside
// changes.
TEST(RemoveRace, SwappedFolderNeverLeadsOut) {
    testing_support::TempDir home, outside;
    filestest::MakeOutside(outside / "o");
    const std::string before = filestest::Snapshot(outside.path());
    const auto roots = node::rootsFrom(home.path(), {});
    const std::string tree = home / "tree";
    const std::string sub = tree + "/sub";

    // Read by the swapper while the main thread sets it, hence atomic.
    std::atomic<bool> stop{false};
    // Each turn moves sub aside, puts a link to the outside folder in its place, yields so that
    // the remover can run into it, then undoes both. Results are ignored because the remover may
    // have taken either name in the meantime.
    std::thread swapper([&] {
        while (!stop) {
            const std::string aside = tree + "/aside";
            if (::rename(sub.c_str(), aside.c_str()) == 0) {
                (void)::symlink((outside / "o").c_str(), sub.c_str());
                std::this_thread::yield();
                (void)::unlink(sub.c_str());
                (void)::rename(aside.c_str(), sub.c_str());
            } else {
                // sub is not there, between rounds or already removed; give way and try again.
                std::this_thread::yield();
            }
        }
    });
    // Beside the tree in the same home, so a single rename can move it into place.
    const std::string stage = home / "stage";
    for (int round = 0; round < 1000; ++round) {
        // Built aside and moved into place whole: writing into the tree
        // itself could go through the swapped-in link.
        Mkdir(stage);
        Mkdir(stage + "/sub");
        Put(stage + "/sub/a", "a");
        Mkdir(stage + "/sub/b");
        Put(stage + "/sub/b/c", "c");
        // The rename fails when an earlier round left a tree that is not empty. The stage is then
        // removed, so the next round can build it afresh. The outcomes of the removals are
        // ignored, as either thread may win; only the snapshot at the end decides.
        if (::rename(stage.c_str(), tree.c_str()) != 0) (void)node::RemovePath(stage, roots);
        (void)node::RemovePath(tree, roots);
        (void)node::RemovePath(sub, roots);
    }
    stop = true;
    // The swapper must have ended before the snapshot is taken, and a std::thread destroyed
    // without a join would end the program.
    swapper.join();
    EXPECT_EQ(filestest::Snapshot(outside.path()), before);
}

}  // namespace
