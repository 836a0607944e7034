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
        DIR* d = ::opendir(dir.c_str());
        ASSERT_NE(d, nullptr);
        std::vector<std::string> got = base::TakeDirNames(d);
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
