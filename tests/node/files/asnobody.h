// Root reads and lists whatever the modes say, so a test of what an ordinary
// user is refused runs again, as root, in a copy of this test program under
// the user nobody: only the given test, with a variable telling it so, and
// temporary folders in a folder of nobody's own.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/runner.h"
#include "support/tempdir.h"

namespace filestest {

// Set in the copy run as nobody.
inline constexpr const char* kAsNobodyVar = "ZM_FILES_AS_NOBODY";

// Whether this process is that copy.
inline bool AsNobody() {
    return std::getenv(kAsNobodyVar) != nullptr;
}

// Gives path the mode for as long as it lives, then 0755 again, so that the
// temporary folder holding it can be removed by its owner.
class ModeFor {
  public:
    ModeFor(std::string path, mode_t mode) : path_(std::move(path)) {
        ok_ = ::chmod(path_.c_str(), mode) == 0;
    }
    ~ModeFor() { ::chmod(path_.c_str(), 0755); }
    ModeFor(const ModeFor&) = delete;
    ModeFor& operator=(const ModeFor&) = delete;

    bool ok() const { return ok_; }

  private:
    std::string path_;
    bool ok_ = false;
};

// Runs the test named filter ("Suite.Name") in a copy of this program as
// nobody and expects it to pass; it must not merely skip. env: more
// variables for the copy, "NAME=value".
inline void RunAsNobody(const std::string& filter, const std::vector<std::string>& env = {}) {
    constexpr uid_t kNobody = 65534;
    testing_support::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    ASSERT_EQ(::chown(tmp.path().c_str(), kNobody, kNobody), 0);
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';
    const std::string id = std::to_string(kNobody);
    // The leak checker needs to trace the process, which an ordinary user
    // may not: it is off for the copy.
    std::vector<std::string> argv = {"setpriv",
                                     "--reuid=" + id,
                                     "--regid=" + id,
                                     "--clear-groups",
                                     "env",
                                     std::string(kAsNobodyVar) + "=1",
                                     "TMPDIR=" + tmp.path(),
                                     "ASAN_OPTIONS=detect_leaks=0"};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(self);
    argv.push_back("--gtest_filter=" + filter);
    auto out = base::SysRun(argv, std::chrono::minutes(2));
    ASSERT_TRUE(out) << out.error().Message();
    EXPECT_NE(out->find("[  PASSED  ] 1 test."), std::string::npos) << *out;
}

}  // namespace filestest
