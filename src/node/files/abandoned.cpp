#include "node/files/abandoned.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/dirnames.h"
#include "base/fd.h"
#include "base/log.h"
#include "node/files/tempname.h"

namespace node {
namespace {

// kKept: not a writer's file (a link, a folder, another user's); kPending: a
// writer's file that may yet be abandoned (held, or changed lately).
enum class Verdict { kKept, kPending, kRemoved };

Verdict removeIfAbandoned(int dirfd, const std::string& name) {
    // Read access is enough for the lock: a file with the read-only mode of
    // the file it was to replace is judged like any other.
    base::Fd fd(
        ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) return Verdict::kKept;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        return Verdict::kKept;
    }
    // Its writer still has it (or this file system keeps no locks).
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return Verdict::kPending;
    // A writer between making its file and locking it, or between closing
    // and renaming it, has only just written it.
    const auto changed = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (std::chrono::system_clock::now() - changed < kAbandonedAfter) return Verdict::kPending;
    // The name still leads to the file judged.
    struct stat now {};
    if (::fstatat(dirfd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != st.st_dev ||
        now.st_ino != st.st_ino) {
        return Verdict::kKept;
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) return Verdict::kKept;
    return Verdict::kRemoved;
}

// The folders (device, inode, prefix) this process found without abandoned
// files. A long-running service forgets them now and then rather than grow.
struct SweptFolders {
    std::mutex mu;
    std::set<std::tuple<dev_t, ino_t, std::string>> clean;
};

SweptFolders& swept() {
    static SweptFolders s;
    return s;
}

constexpr std::size_t kMostRemembered = 4096;

}  // namespace

bool HoldAsWriter(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        return errno != EWOULDBLOCK;
    }
}

void SweepAbandoned(int dirfd, std::string_view prefix) {
    struct stat dir {};
    if (::fstat(dirfd, &dir) != 0) return;
    auto key = std::make_tuple(dir.st_dev, dir.st_ino, std::string(prefix));
    SweptFolders& s = swept();
    {
        std::lock_guard lock(s.mu);
        if (s.clean.contains(key)) return;
    }
    std::vector<std::string> names;
    bool clean = static_cast<bool>(base::ReadDirNames(dirfd, names));
    for (const std::string& n : names) {
        if (!isTempName(n, prefix)) continue;
        switch (removeIfAbandoned(dirfd, n)) {
            case Verdict::kRemoved:
                base::Logf("Передача файлов: убран недописанный файл прерванной передачи %q", n);
                break;
            case Verdict::kPending:
                clean = false;  // judged again by the next writer here
                break;
            case Verdict::kKept:
                break;
        }
    }
    if (!clean) return;
    std::lock_guard lock(s.mu);
    if (s.clean.size() >= kMostRemembered) s.clean.clear();
    s.clean.insert(std::move(key));
}

}  // namespace node
