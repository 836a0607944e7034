// The names of a real folder: every entry, hidden ones and folders included,
// but never "." and "..".
#include "base/dirnames.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(DirNames, EveryEntryButTheDots) {
    // mkdtemp writes the chosen name over the six X's in place, so the template must be a mutable
    // string that outlives the call.
    std::string dir = (std::filesystem::temp_directory_path() / "dirnames-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    struct Case {
        const char* name;
        std::vector<std::string> files, folders;
    } cases[] = {
        {"empty", {}, {}},
        {"files, hidden ones and folders", {"a.txt", ".hidden", "пример"}, {"sub", "..x"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptying and remaking the folder keeps one case's names out of the next. On the first
        // pass this removes the folder that mkdtemp made.
        std::filesystem::remove_all(dir);
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        std::vector<std::string> want;
        for (const std::string& f : c.files) {
            const int fd = ::open((dir + "/" + f).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ::close(fd);
            want.push_back(f);
        }
        for (const std::string& f : c.folders) {
            ASSERT_EQ(::mkdir((dir + "/" + f).c_str(), 0700), 0);
            want.push_back(f);
        }
        // The test does not call closedir on this handle: it is given up to TakeDirNames.
        DIR* d = ::opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> got = base::TakeDirNames(d);
        // The system lists a folder in no fixed order, so both sides are sorted. The order is by
        // bytes: "..x", ".hidden", "a.txt", "sub", "пример".
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);

        // Through a folder handle, twice: each read has a handle of its own,
        // so the second starts from the beginning as the first did.
        const int fd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (int round = 0; round < 2; ++round) {
            std::vector<std::string> read;
            const auto st = base::ReadDirNames(fd, read);
            ASSERT_TRUE(st) << st.error().Message();
            std::sort(read.begin(), read.end());
            EXPECT_EQ(read, want) << "round " << round;
        }
        ::close(fd);
    }
    std::filesystem::remove_all(dir);
}

TEST(DirNames, AHandleThatIsNoFolderIsAnError) {
    std::string file = (std::filesystem::temp_directory_path() / "dirnames-XXXXXX").string();
    // mkstemp opens a regular file, so the descriptor is valid and the failure can only come from
    // its not being a folder.
    const int fd = ::mkstemp(file.data());
    ASSERT_GE(fd, 0);
    std::vector<std::string> names;
    const auto st = base::ReadDirNames(fd, names);
    ::close(fd);
    // The file goes before the checks, because a failed ASSERT leaves the test at once and would
    // leave it behind.
    std::filesystem::remove(file);
    ASSERT_FALSE(st);
    EXPECT_NE(st.error().Message().find("open"), std::string::npos) << st.error().Message();
    EXPECT_TRUE(names.empty());
}

}  // namespace
