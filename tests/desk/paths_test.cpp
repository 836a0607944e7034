/*
 * Checks the folders and files desk uses under a temporary HOME, their modes, and what WriteSecret
 * leaves behind on success and on failure. Each test makes its TempHome before calling desk,
 * because the paths follow the environment at the time of the call. Results are read back from
 * disk, with ModeOf for permission bits and NoTempLeft for stray temporary files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "desk/paths.h"
#include "support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// st starts zeroed, so a path that cannot be read gives 0, which matches neither 0700 nor 0600.
mode_t ModeOf(const std::string& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

bool NoTempLeft(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().starts_with(".zelmoran-")) return false;
    }
    return true;
}

TEST(Paths, LinuxLocations) {
    TempHome home;
    EXPECT_EQ(desk::ConfigDir(), home / ".config/Zelmoran");
    EXPECT_EQ(desk::SettingsPath(), home / ".config/Zelmoran/zelmoran.json");
    EXPECT_EQ(desk::PeersPath(), home / ".config/Zelmoran/peers.json");
    EXPECT_EQ(ModeOf(home / ".config/Zelmoran"), 0700u);

    EXPECT_EQ(desk::LogPath(), home / ".local/state/Zelmoran/Zelmoran.log");
    EXPECT_TRUE(fs::is_directory(home / ".local/state/Zelmoran"));
    EXPECT_FALSE(fs::exists(desk::LogPath()));  // the folder, never the file

    ::setenv("XDG_CONFIG_HOME", (home / "cfg//").c_str(), 1);
    // The trailing slashes of "cfg//" collapse into the single one before Zelmoran.
    EXPECT_EQ(desk::ConfigDir(), home / "cfg/Zelmoran");
    ::setenv("XDG_CONFIG_HOME", "relative/ignored", 1);
    // A relative XDG_CONFIG_HOME is ignored, as the XDG rules require, and ~/.config is used
    // again.
    EXPECT_EQ(desk::ConfigDir(), home / ".config/Zelmoran");
}

TEST(Paths, HomeFallsBackToAccount) {
    TempHome home;
    EXPECT_EQ(desk::home(), home.path());
    ::setenv("HOME", "", 1);
    EXPECT_FALSE(desk::home().empty());
    EXPECT_NE(desk::home(), home.path());
}

TEST(Paths, FolderTightenedOnlyWhenOpen) {
    TempHome home;
    const std::string dir = home / ".config/Zelmoran";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    desk::ConfigDir();
    EXPECT_EQ(ModeOf(dir), 0700u);

    // A folder already private sees no chmod at all: its change time stays.
    struct stat before {
    }, after{};
    ::stat(dir.c_str(), &before);
    ::usleep(20000);
    desk::ConfigDir();
    ::stat(dir.c_str(), &after);
    // chmod renews ctime even when the mode stays the same, so equal times across the 20 ms pause
    // show none was made.
    EXPECT_EQ(before.st_ctim.tv_sec, after.st_ctim.tv_sec);
    EXPECT_EQ(before.st_ctim.tv_nsec, after.st_ctim.tv_nsec);
}

TEST(WriteSecret, CreatesReplacesAndTightens) {
    TempHome home;
    const std::string path = home / "a/b/c/file.json";
    ASSERT_TRUE(desk::WriteSecret(path, "new"));
    EXPECT_EQ(ReadFile(path), "new");
    EXPECT_EQ(ModeOf(home / "a/b/c"), 0700u);
    EXPECT_EQ(ModeOf(home / "a"), 0700u);
    EXPECT_EQ(ModeOf(path), 0600u);

    const std::string open = home / "open.json";
    WriteFile(open, "old");
    ::chmod(open.c_str(), 0644);
    // Empty text still has to leave a file: 0 bytes, with 0644 narrowed to 0600.
    ASSERT_TRUE(desk::WriteSecret(open, ""));
    EXPECT_TRUE(fs::exists(open));
    EXPECT_EQ(fs::file_size(open), 0u);
    EXPECT_EQ(ModeOf(open), 0600u);
    EXPECT_TRUE(NoTempLeft(home.path()));
}

TEST(WriteSecret, FailedRenameLeavesTargetAndNoTemp) {
    TempHome home;
    const std::string target = home / "conf/zelmoran.json";
    fs::create_directories(target);  // a folder where the file should go
    WriteFile(target + "/inside", "keep");
    auto r = desk::WriteSecret(target, "data");
    ASSERT_FALSE(r);
    // A file cannot be renamed over a directory, so the write gets that far and must then remove
    // its temporary file.
    EXPECT_NE(r.error().Message().find("rename"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(ReadFile(target + "/inside"), "keep");
    EXPECT_TRUE(NoTempLeft(home / "conf"));
}

// Root may write anywhere, so the permission failure runs as "nobody".
TEST(WriteSecret, PermissionDeniedAsOtherUser) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to switch user";
    TempHome home;
    // With 0755 on both folders another user can reach the file but cannot create entries beside
    // it.
    const std::string dir = home / "locked";
    fs::create_directories(dir);
    ::chmod(dir.c_str(), 0755);
    ::chmod(home.path().c_str(), 0755);
    WriteFile(dir + "/zelmoran.json", "old");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first, since after setuid the process may no longer change it. _exit
        // skips destructors, so the child's copy of home is not torn down. Status 3 means the
        // switch failed, 0 the expected EACCES.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(3);
        auto r = desk::WriteSecret(dir + "/zelmoran.json", "new");
        _exit(!r && r.error().Sys() == EACCES ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(dir + "/zelmoran.json"), "old");
    EXPECT_TRUE(NoTempLeft(dir));
}

}  // namespace
