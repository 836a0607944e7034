// Received files where the file system makes unnamed files but does not link
// them: a child process receives under a seccomp filter that fails every
// link, and the folder must end up as a normal receive leaves it; only a
// refusal sends later files to hidden names. And a writer whose new file's
// lock another process takes first: a child receives while the test, told
// of each of its locks by a seccomp filter, takes that lock just before it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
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

// The start of a filter: the architecture checked, the call's number loaded.
std::vector<sock_filter> FilterStart() {
    return {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
    };
}

// Appends: the call nr returns ret (with the call's number still loaded).
void Answer(std::vector<sock_filter>& prog, long nr, std::uint32_t ret) {
    prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(nr), 0, 1));
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
}

std::uint32_t Errno(int err) {
    return SECCOMP_RET_ERRNO | static_cast<std::uint32_t>(err);
}

// A filter that makes link and linkat fail with linkErr and, when copyErr is
// not 0, copy_file_range with copyErr.
std::vector<sock_filter> NoLinksFilter(int linkErr, int copyErr) {
    std::vector<sock_filter> prog = FilterStart();
    Answer(prog, __NR_linkat, Errno(linkErr));
#ifdef __NR_link
    Answer(prog, __NR_link, Errno(linkErr));
#endif
    if (copyErr != 0) Answer(prog, __NR_copy_file_range, Errno(copyErr));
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
    int linkErr;  // what every link fails with
    int copyErr;  // what copy_file_range fails with, 0 for nothing
    bool received;
    bool refused;  // later files take a hidden name from the start
};

class IncomingNoLinks : public testing::TestWithParam<NoLinkCase> {};

TEST_P(IncomingNoLinks, ReceivedFilesTakeTheirNamesWholeOrNotAtAll) {
    const NoLinkCase& c = GetParam();
    testing_support::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    filestest::Put(tmp / "old.txt", "old");
    ASSERT_EQ(::chmod((tmp / "old.txt").c_str(), 0640), 0);
    const std::vector<sock_filter> filter = NoLinksFilter(c.linkErr, c.copyErr);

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

    if (c.received && c.refused) {
        // The first file found links refused and was copied to a hidden
        // name; the next ones had one from the start.
        EXPECT_EQ(report,
                  "old.txt: 0 hidden, ok\n"
                  "new.txt: 1 hidden, ok\n"
                  "dropped.txt: 1 hidden\n");
    } else if (c.received) {
        // A link that failed without a refusal: each file is copied, and
        // the next one is tried unnamed again.
        EXPECT_EQ(report,
                  "old.txt: 0 hidden, ok\n"
                  "new.txt: 0 hidden, ok\n"
                  "dropped.txt: 0 hidden\n");
    }
    if (c.received) {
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
                         testing::Values(NoLinkCase{"CopyInKernel", EPERM, 0, true, true},
                                         // A kernel or file system without copy_file_range: the
                                         // content goes through a buffer.
                                         NoLinkCase{"CopyThroughBuffer", EPERM, ENOSYS, true, true},
                                         NoLinkCase{"CopyFails", EPERM, EIO, false, true},
                                         // A security policy's refusal, and Landlock's.
                                         NoLinkCase{"DeniedByPolicy", EACCES, 0, true, true},
                                         NoLinkCase{"DeniedAcross", EXDEV, 0, true, true},
                                         // Failures that say nothing of the next link.
                                         NoLinkCase{"DiskFull", ENOSPC, 0, true, false},
                                         NoLinkCase{"QuotaFull", EDQUOT, 0, true, false},
                                         NoLinkCase{"IOError", EIO, 0, true, false}),
                         [](const testing::TestParamInfo<NoLinkCase>& i) {
                             return std::string(i.param.what);
                         });

// A writer whose new file's lock another process took first. The child
// receives one file "a" under a filter that stops each of its locks until
// the test has looked at it; the test opens the file being locked through
// /proc and takes its lock first, for the first `take` of them. O_TMPFILE
// fails in the child when unnamed is false, so the file has a hidden name.
struct LockCase {
    const char* what;
    bool unnamed;
    int take;
    std::string report;
    std::vector<std::string> names;  // the folder afterwards
};

class IncomingLockTaken : public testing::TestWithParam<LockCase> {};

std::vector<sock_filter> LocksWatchedFilter(bool unnamed) {
    std::vector<sock_filter> prog = FilterStart();
    Answer(prog, __NR_flock, SECCOMP_RET_USER_NOTIF);
    if (!unnamed) {
        // openat with O_TMPFILE in its flags (the lower half of the third
        // argument on these little-endian machines) fails as on a file
        // system without unnamed files.
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_openat, 0, 3));
        prog.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                offsetof(seccomp_data, args) + 2 * sizeof(std::uint64_t)));
        prog.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K,
                                static_cast<std::uint32_t>(O_TMPFILE & ~O_DIRECTORY), 0, 1));
        prog.push_back(BPF_STMT(BPF_RET | BPF_K, Errno(EOPNOTSUPP)));
    }
    prog.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return prog;
}

// One message over a local socket: data, and room for one descriptor.
struct OneFdMessage {
    OneFdMessage(char* data, std::size_t size) : iov{data, size} {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
    }
    OneFdMessage(const OneFdMessage&) = delete;
    OneFdMessage& operator=(const OneFdMessage&) = delete;

    iovec iov;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
};

// Runs in the child: installs the filter, hands its listener to the test
// over sock (one byte with the descriptor), receives "a" and writes one line
// of the outcome to sock; or writes why it could not run.
void ReceiveWithLocksWatched(const std::string& dir, const std::vector<sock_filter>& filter,
                             int sock) {
    ::umask(022);
    sock_fprog prog{static_cast<unsigned short>(filter.size()),
                    const_cast<sock_filter*>(filter.data())};
    int listener = -1;
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        listener = static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER,
                                              SECCOMP_FILTER_FLAG_NEW_LISTENER, &prog));
    }
    if (listener < 0) {
        (void)WriteAll(sock, "no seccomp\n");
        return;
    }
    char byte = 'L';
    OneFdMessage m(&byte, 1);
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &listener, sizeof(int));
    if (::sendmsg(sock, &m.msg, MSG_NOSIGNAL) != 1) return;
    ::close(listener);

    base::Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dirfd.valid()) {
        (void)WriteAll(sock, "cannot open the folder\n");
        return;
    }
    auto file = node::IncomingFile::Create(dirfd.get(), "a", kPrefix, 0644);
    if (!file) {
        (void)WriteAll(sock, "a: " + file.error().Message() + "\n");
        return;
    }
    if (!WriteAll(file->Fd(), "content")) {
        (void)WriteAll(sock, "a: write failed\n");
        return;
    }
    auto st = file->Commit();
    (void)WriteAll(sock, "a: " + (st ? std::string("ok") : st.error().Message()) + "\n");
}

// The descriptor that came with the child's first byte, or none (the
// byte, or what came instead of it, goes to text).
base::Fd ReceiveListener(int sock, std::string& text) {
    char buf[64];
    OneFdMessage m(buf, sizeof buf);
    const ssize_t n = ::recvmsg(sock, &m.msg, MSG_CMSG_CLOEXEC);
    if (n <= 0) return base::Fd();
    int fd = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg); c != nullptr; c = CMSG_NXTHDR(&m.msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&fd, CMSG_DATA(c), sizeof(int));
        }
    }
    if (fd < 0) text.append(buf, static_cast<std::size_t>(n));
    return base::Fd(fd);
}

TEST_P(IncomingLockTaken, TheWriterDoesNotWait) {
    const LockCase& c = GetParam();
    testing_support::TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::vector<sock_filter> filter = LocksWatchedFilter(c.unnamed);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    base::Fd sock(sv[0]);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        sock.reset();
        ReceiveWithLocksWatched(tmp.path(), filter, sv[1]);
        _exit(0);
    }
    ::close(sv[1]);

    std::string report;
    base::Fd listener = ReceiveListener(sock.get(), report);
    seccomp_notif_sizes sizes{};
    ASSERT_EQ(::syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes), 0);
    std::vector<std::uint8_t> reqBuf(
        std::max<std::size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<std::uint8_t> respBuf(
        std::max<std::size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));
    std::vector<base::Fd> held;  // the locks taken, kept to the end
    int asked = 0;
    bool ended = false;
    while (!ended) {
        pollfd p[2] = {{sock.get(), POLLIN, 0},
                       {listener.valid() ? listener.get() : -1, POLLIN, 0}};
        // Bounds only a writer that waits, which this test is to catch.
        const int n = ::poll(p, 2, 60000);
        if (n == 0) {
            ::kill(child, SIGKILL);
            ADD_FAILURE() << "the writer still waits";
            break;
        }
        if (n < 0) {
            ASSERT_EQ(errno, EINTR);
            continue;
        }
        if ((p[1].revents & POLLIN) != 0) {
            std::fill(reqBuf.begin(), reqBuf.end(), 0);
            auto* req = reinterpret_cast<seccomp_notif*>(reqBuf.data());
            if (::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_RECV, req) == 0) {
                if (asked++ < c.take) {
                    const std::string fdPath = "/proc/" + std::to_string(req->pid) + "/fd/" +
                                               std::to_string(static_cast<int>(req->data.args[0]));
                    base::Fd f(::open(fdPath.c_str(), O_RDONLY | O_CLOEXEC));
                    ASSERT_TRUE(f.valid()) << fdPath << ": " << std::strerror(errno);
                    ASSERT_EQ(::flock(f.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
                    held.push_back(std::move(f));
                }
                std::fill(respBuf.begin(), respBuf.end(), 0);
                auto* resp = reinterpret_cast<seccomp_notif_resp*>(respBuf.data());
                resp->id = req->id;
                resp->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                (void)::ioctl(listener.get(), SECCOMP_IOCTL_NOTIF_SEND, resp);
            }
        } else if ((p[1].revents & (POLLHUP | POLLERR)) != 0) {
            listener.reset();
        }
        if ((p[0].revents & (POLLIN | POLLHUP)) != 0) {
            char buf[512];
            const ssize_t r = ::read(sock.get(), buf, sizeof buf);
            if (r > 0) report.append(buf, static_cast<std::size_t>(r));
            ended = r == 0 || (r < 0 && errno != EINTR);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (report == "no seccomp\n") GTEST_SKIP() << "seccomp listeners cannot be installed here";
    EXPECT_EQ(report, c.report);
    EXPECT_GE(static_cast<int>(held.size()), 1);
    EXPECT_EQ(Names(tmp.path()), c.names);
    if (c.report == "a: ok\n") {
        EXPECT_EQ(filestest::Read(tmp / "a"), "content");
    }
}

const std::string kTaken = "a: open a: блокировку нового файла держит другой процесс\n";

INSTANTIATE_TEST_SUITE_P(Cases, IncomingLockTaken,
                         testing::Values(
                             // Only a process of this user reaches an unnamed file: it fails.
                             LockCase{"UnnamedFile", true, 100, kTaken, {}},
                             // A hidden name is given up for another.
                             LockCase{"HiddenNameOnce", false, 1, "a: ok\n", {"a"}},
                             LockCase{"HiddenNameEveryTime", false, 100, kTaken, {}}),
                         [](const testing::TestParamInfo<LockCase>& i) {
                             return std::string(i.param.what);
                         });

}  // namespace

#endif
