#include "node/files/incoming.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "base/format.h"
#include "node/files/abandoned.h"
#include "node/files/tempname.h"

namespace node {
namespace {

// The errors of a file system or kernel that cannot make unnamed files
// (a kernel that predates them opens the folder and fails with EISDIR).
bool noUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
}

// Whether a failed link was refused: a file system without links says EPERM
// (ENOSYS or EOPNOTSUPP where a FUSE one lacks the operation), a security
// policy or sandbox EPERM or EACCES (the writer had just made the file in
// that folder, so its own permission was there), and Landlock EXDEV. What
// merely went wrong this time (ENOSPC, EDQUOT, EIO, a folder gone) says
// nothing of the next file.
bool refusesLinks(int err) {
    return err == EPERM || err == EACCES || err == EXDEV || err == EOPNOTSUPP || err == ENOSYS;
}

// The file systems (by device) that made an unnamed file but refused to link
// it: later files there take a hidden name from the start rather than being
// written twice.
struct LinkRefusals {
    std::mutex mu;
    std::set<dev_t> devices;
};

LinkRefusals& linkRefusals() {
    static LinkRefusals r;
    return r;
}

bool linksRefusedIn(int dirfd) {
    LinkRefusals& r = linkRefusals();
    std::lock_guard lock(r.mu);
    if (r.devices.empty()) return false;
    struct stat st {};
    return ::fstat(dirfd, &st) == 0 && r.devices.contains(st.st_dev);
}

void rememberLinksRefusedIn(int dirfd) {
    struct stat st {};
    if (::fstat(dirfd, &st) != 0) return;
    LinkRefusals& r = linkRefusals();
    std::lock_guard lock(r.mu);
    r.devices.insert(st.st_dev);
}

// A new file whose writer's lock another process took before the writer
// could: the writer does not wait for it.
base::Error lockTaken(const std::string& shown) {
    return base::Error(
        base::Format("open %s: блокировку нового файла держит другой процесс", shown));
}

struct HiddenFile {
    std::string name;
    base::Fd fd;
};

// Removes name from the folder while it still leads to the file fd.
void dropName(int dirfd, const std::string& name, int fd) {
    struct stat mine {};
    struct stat there {};
    if (::fstat(fd, &mine) == 0 &&
        ::fstatat(dirfd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
        ::unlinkat(dirfd, name.c_str(), 0);
    }
}

// A new file under a fresh hidden name in the folder, locked by its writer;
// a name that is taken (another writer, or a link planted there) is never
// opened, and a file whose lock someone took first is given up for another.
base::Result<HiddenFile> createHidden(int dirfd, std::string_view prefix, mode_t mode,
                                      const std::string& shown) {
    SweepAbandoned(dirfd, prefix);
    bool locked = false;
    for (int tries = 0; tries < 8; ++tries) {
        std::string temp = tempName(prefix);
        base::Fd fd(::openat(dirfd, temp.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!fd.valid()) {
            if (errno != EEXIST) return base::Fail(base::SysError(errno, "open " + shown));
            locked = false;
            continue;
        }
        if (HoldAsWriter(fd.get())) return HiddenFile{std::move(temp), std::move(fd)};
        dropName(dirfd, temp, fd.get());
        locked = true;
    }
    if (locked) return base::Fail(lockTaken(shown));
    return base::Fail(base::SysError(EEXIST, "open " + shown));
}

// Copies the whole file in into the file out, both from their start: inside
// the kernel where it can, through a buffer where it cannot. 0, or the error.
int copyContent(int in, int out) {
    off_t inOff = 0, outOff = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, 1 << 30, 0);
        if (n > 0) continue;
        // 0 is the end, or a file system that copies nothing this way: the
        // buffer finds out which.
        if (n == 0) break;
        if (errno == EINTR) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            return errno;
        }
        break;
    }
    std::vector<char> buf(128 << 10);
    for (;;) {
        const ssize_t n = ::pread(in, buf.data(), buf.size(), inOff);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        inOff += n;
        for (ssize_t off = 0; off < n;) {
            const ssize_t w =
                ::pwrite(out, buf.data() + off, static_cast<std::size_t>(n - off), outOff);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return errno;
            off += w;
            outOff += w;
        }
    }
}

}  // namespace

bool plainComponent(std::string_view c) {
    return !c.empty() && c != "." && c != ".." && c.find('/') == std::string_view::npos;
}

base::Result<IncomingFile> IncomingFile::Create(int dirfd, std::string name,
                                                std::string_view tempPrefix, mode_t mode,
                                                std::string shown) {
    if (!plainComponent(name)) {
        return base::Fail(base::Error(base::Format("недоброе имя %q", name)));
    }
    if (shown.empty()) shown = name;
    auto made = [&](std::string temp, base::Fd fd) {
        return IncomingFile(dirfd, std::move(name), std::string(tempPrefix), std::move(shown), mode,
                            std::move(temp), std::move(fd));
    };
    if (!linksRefusedIn(dirfd)) {
        base::Fd fd(::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd.valid()) {
            // Held from the start: the hidden name it may take to replace a
            // file must not look abandoned. Only a process of this user
            // reaches an unnamed file to take its lock first.
            if (!HoldAsWriter(fd.get())) return base::Fail(lockTaken(shown));
            return made({}, std::move(fd));
        }
        if (!noUnnamedFiles(errno)) return base::Fail(base::SysError(errno, "open " + shown));
    }
    auto hidden = createHidden(dirfd, tempPrefix, mode, shown);
    if (!hidden) return base::Fail(hidden.error());
    return made(std::move(hidden->name), std::move(hidden->fd));
}

IncomingFile::IncomingFile(int dirfd, std::string name, std::string prefix, std::string shown,
                           mode_t mode, std::string temp, base::Fd fd)
    : dirfd_(dirfd),
      name_(std::move(name)),
      prefix_(std::move(prefix)),
      shown_(std::move(shown)),
      mode_(mode),
      temp_(std::move(temp)),
      fd_(std::move(fd)) {}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : dirfd_(o.dirfd_),
      name_(std::move(o.name_)),
      prefix_(std::move(o.prefix_)),
      shown_(std::move(o.shown_)),
      mode_(o.mode_),
      temp_(std::move(o.temp_)),
      fd_(std::move(o.fd_)),
      done_(std::exchange(o.done_, true)) {}

IncomingFile::~IncomingFile() {
    if (done_) return;
    fd_.reset();
    if (!temp_.empty()) ::unlinkat(dirfd_, temp_.c_str(), 0);
}

bool IncomingFile::linkAs(const std::string& name) const {
    // Linking an open file by its handle alone (AT_EMPTY_PATH) is the quick
    // way; kernels before 6.10 allow it only with a privilege and refuse
    // with ENOENT, where the file's entry under /proc does the same.
    if (::linkat(fd_.get(), "", dirfd_, name.c_str(), AT_EMPTY_PATH) == 0) return true;
    if (errno != ENOENT) return false;
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd_.get());
    return ::linkat(AT_FDCWD, proc, dirfd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

base::Status IncomingFile::copyToHidden() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) return base::Fail(base::SysError(errno, "stat " + shown_));
    auto hidden = createHidden(dirfd_, prefix_, mode_, shown_);
    if (!hidden) return base::Fail(hidden.error());
    // From here on a failure removes the hidden file with this object.
    temp_ = std::move(hidden->name);
    if (const int err = copyContent(fd_.get(), hidden->fd.get()); err != 0) {
        return base::Fail(base::SysError(err, "copy " + shown_));
    }
    // The copy takes the owner and mode the file was given (a replaced
    // file's, carried over by the caller).
    (void)::fchown(hidden->fd.get(), st.st_uid, st.st_gid);
    (void)::fchmod(hidden->fd.get(), st.st_mode & 07777);
    fd_ = std::move(hidden->fd);
    return {};
}

base::Status IncomingFile::Commit() {
    bool refused = false;
    if (temp_.empty()) {
        // A free name takes the file in one step.
        if (linkAs(name_)) {
            done_ = true;
            if (::close(fd_.release()) != 0) {
                const int err = errno;
                ::unlinkat(dirfd_, name_.c_str(), 0);
                return base::Fail(base::SysError(err, "close " + shown_));
            }
            return {};
        }
        // A taken one is replaced in one step: the file gets a hidden name
        // first and is renamed over it.
        int err = errno;
        if (err == EEXIST) SweepAbandoned(dirfd_, prefix_);
        for (int tries = 0; tries < 8 && err == EEXIST && temp_.empty(); ++tries) {
            std::string temp = tempName(prefix_);
            if (linkAs(temp)) {
                temp_ = std::move(temp);
            } else {
                err = errno;
            }
        }
        if (temp_.empty() && err == EEXIST) {
            return base::Fail(base::SysError(EEXIST, "link " + shown_));
        }
        if (temp_.empty()) {
            // The file system made the unnamed file but did not link it:
            // it refuses links (refusesLinks: one without them, a security
            // policy or sandbox), or the link failed this time (a full disk,
            // an I/O error). Its content takes a hidden name by a copy
            // instead; only a refusal sends later files there to hidden
            // names from the start.
            if (auto st = copyToHidden(); !st) return st;
            refused = refusesLinks(err);
        }
    }
    if (::close(fd_.release()) != 0) return base::Fail(base::SysError(errno, "close " + shown_));
    if (::renameat(dirfd_, temp_.c_str(), dirfd_, name_.c_str()) != 0) {
        return base::Fail(base::SysError(errno, "rename " + shown_));
    }
    done_ = true;
    if (refused) rememberLinksRefusedIn(dirfd_);
    return {};
}

}  // namespace node
