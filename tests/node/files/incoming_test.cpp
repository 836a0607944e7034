// Received files where the file system makes unnamed files but will not link
// them: a child process receives under a seccomp filter that refuses every
// link, and the folder must end up as a normal receive leaves it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/fd.h"
#include "node/files/filesfix.h"
#include "node/files/incoming.h"
#include "support/tempdir.h"

// The filter checks the architecture of each call, which it knows for these.
#if defined(__x86_64__) || defined(__aarch64__)

namespace {

#if defined(__x86_64__)
constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#else
constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif

constexpr char kPrefix[] = ".zm-test-";

// A filter that makes link and linkat fail with EPERM and, when copyErr is
// not 0, copy_file_range with copyErr.
std::vector<sock_filter> NoLinksFilter(int copyErr) {
    std::vector<sock_filter> prog = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
    auto refuse = [&](long nr, int err) {
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
        prog.push_back(
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(err)));
    };
    refuse(__NR_linkat, EPERM);
#ifdef __NR_link
    refuse(__NR_link, EPERM);
#endif
    if (copyErr != 0) refuse(__NR_copy_file_range, copyErr);
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return prog;
}

// The names in dir that start with the hidden prefix.
int HiddenCount(const std::string& dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            if (std::string(e->d_name).starts_with(kPrefix)) ++n;
        }
        ::closedir(d);
    }
    return n;
}

std::vector<std::string> Names(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Content longer than one buffer of the copy, different for each seed.
std::string Content(char seed) {
    std::string s(300 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<char>(seed + static_cast<char>(i * 7 + i / 251));
    return s;
}

bool WriteAll(int fd, const std::string& data) {
    for (std::size_t off = 0; off < data.size();) {
        const ssize_t w = ::write(fd, data.data() + off, data.size() - off);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        off += static_cast<std::size_t>(w);
    }
    return true;
}

// Receives one file into dir as the files service does (a replaced file gets
// the old one's mode before its content); one line tells the hidden names
// seen before the commit and its outcome.
std::string Receive(const std::string& dir, int dirfd, const std::string& name,
                    const std::string& data) {
    struct stat old {};
    const bool replace = ::fstatat(dirfd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    auto file = node::IncomingFile::Create(dirfd, name, kPrefix, replace ? 0600 : 0666);
    if (!file) return name + ": " + file.error().Message() + "\n";
    if (replace) (void)::fchmod(file->Fd(), old.st_mode & 07777);
    std::string line = name + ": " + std::to_string(HiddenCount(dir)) + " hidden, ";
    if (!WriteAll(file->Fd(), data)) return line + "write failed\n";
    auto st = file->Commit();
    return line + (st ? std::string("ok") : st.error().Message()) + "\n";
}

// Runs in the child: refuses links, then receives a replacement for old.txt,
// a new file new.txt, and a file dropped.txt that is given up before its
// commit. What it saw, or why it could not run.
std::string ReceiveWithoutLinks(const std::string& dir, const std::vector<sock_filter>& filter) {
    ::umask(022);
    sock_fprog prog{static_cast<unsigned short>(filter.size()),
                    const_cast<sock_filter*>(filter.data())};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) != 0) {
        return "no seccomp\n";
    }
    base::Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd.valid()) return "cannot open the folder\n";
    std::string report = Receive(dir, dirfd.get(), "old.txt", Content('b'));
    report += Receive(dir, dirfd.get(), "new.txt", Content('a'));
    auto dropped = node::IncomingFile::Create(dirfd.get(), "dropped.txt", kPrefix, 0666);
    if (dropped && WriteAll(dropped->Fd(), "partial")) {
        report += "dropped.txt: " + std::to_string(HiddenCount(dir)) + " hidden\n";
    }
    return report;
}

struct NoLinkCase {
    const char* what;
    int copyErr;  // what copy_file_range fails with, 0 for nothing
    bool received;
};

class IncomingNoLinks : public testing::TestWithParam<NoLinkCase> {};

TEST_P(IncomingNoLinks, ReceivedFilesTakeTheirNamesWholeOrNotAtAll) {
    const NoLinkCase& c = GetParam();
    testing_support::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    filestest::Put(tmp / "old.txt", "old");
    ASSERT_EQ(::chmod((tmp / "old.txt").c_str(), 0640), 0);
    const std::vector<sock_filter> filter = NoLinksFilter(c.copyErr);

    int pipefd[2];
    ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipefd[0]);
        const std::string report = ReceiveWithoutLinks(tmp.path(), filter);
        const bool sent = WriteAll(pipefd[1], report);
        _exit(sent ? 0 : 1);
    }
    ::close(pipefd[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        report.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    if (report == "no seccomp\n") GTEST_SKIP() << "seccomp filters cannot be installed here";

    if (c.received) {
        // The first file found links refused and was copied to a hidden
        // name; the next ones had one from the start.
        EXPECT_EQ(report,
                  "old.txt: 0 hidden, ok\n"
                  "new.txt: 1 hidden, ok\n"
                  "dropped.txt: 1 hidden\n");
        EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"new.txt", "old.txt"}));
        EXPECT_TRUE(filestest::Read(tmp / "old.txt") == Content('b'));
        EXPECT_TRUE(filestest::Read(tmp / "new.txt") == Content('a'));
        struct stat st {};
        ASSERT_EQ(::stat((tmp / "new.txt").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
    } else {
        // The copy itself failed: the names keep what they held and nothing
        // hidden stays behind.
        EXPECT_THAT(report, testing::StartsWith("old.txt: 0 hidden, copy old.txt: "));
        EXPECT_THAT(report, testing::HasSubstr("\nnew.txt: 0 hidden, copy new.txt: "));
        EXPECT_EQ(Names(tmp.path()), (std::vector<std::string>{"old.txt"}));
        EXPECT_EQ(filestest::Read(tmp / "old.txt"), "old");
    }
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "old.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IncomingNoLinks,
                         testing::Values(NoLinkCase{"CopyInKernel", 0, true},
                                         // A kernel or file system without copy_file_range: the
                                         // content goes through a buffer.
                                         NoLinkCase{"CopyThroughBuffer", ENOSYS, true},
                                         NoLinkCase{"CopyFails", EIO, false}),
                         [](const testing::TestParamInfo<NoLinkCase>& i) {
                             return std::string(i.param.what);
                         });

}  // namespace

#endif
