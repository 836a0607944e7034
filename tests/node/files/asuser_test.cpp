// The guarded operations as an ordinary user, who can be refused: as root
// the test runs its checks again in a copy of itself under setpriv.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "node/files/asnobody.h"
#include "node/files/errors.h"
#include "node/files/filesfix.h"
#include "node/files/localpaths.h"
#include "node/files/ops.h"

namespace {

using filestest::Exists;
using filestest::Mkdir;
using filestest::Put;

constexpr uid_t kNobody = 65534;
constexpr const char* kDirVar = "ZM_FILES_AS_USER_DIR";

// The checks themselves, run as the ordinary user over the home made below:
// a folder the user may not write to refuses with "denied", and removal of a
// tree holding one file that cannot go removes everything else.
void CheckAsUser(const std::string& home) {
    ASSERT_NE(::geteuid(), 0u) << "must not run as root";
    const auto roots = node::rootsFrom(home, {});

    auto mk = node::MakeDir(home + "/locked/new", roots);
    ASSERT_FALSE(mk);
    EXPECT_EQ(node::ErrCode(mk.error()), "denied") << mk.error().Message();

    auto rm = node::RemovePath(home + "/tree", roots);
    ASSERT_FALSE(rm);
    EXPECT_EQ(node::ErrCode(rm.error()), "denied") << rm.error().Message();
    EXPECT_FALSE(Exists(home + "/tree/a"));
    EXPECT_FALSE(Exists(home + "/tree/sub"));
    EXPECT_FALSE(Exists(home + "/tree/z"));
    EXPECT_TRUE(Exists(home + "/tree/locked/keep"));

    auto rn = node::RenameIn(home + "/locked/keep", "other", roots);
    ASSERT_FALSE(rn);
    EXPECT_EQ(node::ErrCode(rn.error()), "denied") << rn.error().Message();
}

// Builds the home: everything the user owns but the folders "locked", which
// the user may read and not change.
void MakeHome(const std::string& home, uid_t owner) {
    Mkdir(home);
    Mkdir(home + "/locked");
    Put(home + "/locked/keep", "k");
    Mkdir(home + "/tree");
    Put(home + "/tree/a", "a");
    Mkdir(home + "/tree/sub");
    Put(home + "/tree/sub/b", "b");
    Put(home + "/tree/z", "z");
    Mkdir(home + "/tree/locked");
    Put(home + "/tree/locked/keep", "k");
    for (const char* p : {"", "/tree", "/tree/a", "/tree/sub", "/tree/sub/b", "/tree/z"}) {
        ASSERT_EQ(::chown((home + p).c_str(), owner, owner), 0) << p;
    }
    ASSERT_EQ(::chmod((home + "/locked").c_str(), 0555), 0);
    ASSERT_EQ(::chmod((home + "/tree/locked").c_str(), 0555), 0);
}

TEST(FilesAsUser, DeniedAndRemoveAllButOne) {
    testing_support::TempDir tmp;
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    const std::string home = tmp / "home";
    if (::geteuid() != 0) {
        MakeHome(home, ::geteuid());
        CheckAsUser(home);
        ::chmod((home + "/tree/locked").c_str(), 0755);
        ::chmod((home + "/locked").c_str(), 0755);
        return;
    }
    MakeHome(home, kNobody);
    filestest::RunAsNobody("FilesAsUser.Inner", {std::string(kDirVar) + "=" + home});
    // Seen from here too.
    EXPECT_TRUE(Exists(home + "/tree/locked/keep"));
    EXPECT_FALSE(Exists(home + "/tree/a"));
    EXPECT_FALSE(Exists(home + "/locked/new"));
}

// The half that runs as the ordinary user.
TEST(FilesAsUser, Inner) {
    const char* home = std::getenv(kDirVar);
    if (home == nullptr) GTEST_SKIP() << "started by FilesAsUser.DeniedAndRemoveAllButOne";
    CheckAsUser(home);
}

}  // namespace
