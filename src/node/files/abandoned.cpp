#include "node/files/abandoned.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "base/dirnames.h"
#include "base/fd.h"
#include "base/log.h"
#include "node/files/tempname.h"

namespace node {
namespace {

// Opens name for its lock, if it is a regular file of this user: for
// writing where it may, since NFS grants an exclusive lock only on a handle
// open for writing; read-only where it may not (a file with the read-only
// mode of the file it was to replace). Neither open changes the file, and
// nothing else is opened: a device or a pipe may act on being opened.
base::Fd openLeftover(int dirfd, const std::string& name) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        st.st_uid != ::geteuid()) {
        return {};
    }
    constexpr int kHow = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    base::Fd fd(::openat(dirfd, name.c_str(), O_WRONLY | kHow));
    if (!fd.valid()) fd.reset(::openat(dirfd, name.c_str(), O_RDONLY | kHow));
    return fd;
}

// Removes name when it is a writer's file that was abandoned; true when it
// did.
bool removeIfAbandoned(int dirfd, const std::string& name) {
    base::Fd fd = openLeftover(dirfd, name);
    if (!fd.valid()) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    // Its writer still has it (or this file system keeps no locks).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // A writer between making its file and locking it, or between closing
    // and renaming it, has only just written it.
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (std::chrono::system_clock::now() - changed < kAbandonedAfter) return false;
    // The name still leads to the file judged.
    struct stat now {};
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
        return false;
    }
    return ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

using FolderKey = std::tuple<dev_t, ino_t, std::string>;  // device, inode, prefix

// When this process last read each folder for a prefix's abandoned files.
// A long-running service forgets the folders read over a minute ago when
// it has many, and all of them when that is not enough, rather than grow.
struct SweptFolders {
    std::mutex mu;
    std::map<FolderKey, std::chrono::steady_clock::time_point> last;
};

SweptFolders& swept() {
    static SweptFolders s;
    return s;
}

constexpr std::size_t kMostRemembered = 4096;

// Whether the folder is due to be read at now; if so, it counts as read
// then, so that writers beside this one leave it to this one.
bool claimSweep(FolderKey key, std::chrono::steady_clock::time_point now) {
    SweptFolders& s = swept();
    std::lock_guard lock(s.mu);
    if (auto it = s.last.find(key); it != s.last.end()) {
        if (now - it->second < kAbandonedAfter) return false;
        it->second = now;
        return true;
    }
    if (s.last.size() >= kMostRemembered) {
        std::erase_if(s.last, [&](const auto& e) { return now - e.second >= kAbandonedAfter; });
        if (s.last.size() >= kMostRemembered) s.last.clear();
    }
    s.last.emplace(std::move(key), now);
    return true;
}

}  // namespace

bool HoldAsWriter(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        return errno != EWOULDBLOCK;
    }
}

void SweepAbandoned(int dirfd, std::string_view prefix, std::chrono::steady_clock::time_point now) {
    struct stat dir {};
    if (::fstat(dirfd, &dir) != 0) return;
    if (!claimSweep({dir.st_dev, dir.st_ino, std::string(prefix)}, now)) return;
    // A folder read only in part is read again with the rest, in a minute.
    std::vector<std::string> names;
    (void)base::ReadDirNames(dirfd, names);
    for (const std::string& n : names) {
        if (isTempName(n, prefix) && removeIfAbandoned(dirfd, n)) {
            base::Logf("Передача файлов: убран недописанный файл прерванной передачи %q", n);
        }
    }
}

}  // namespace node
