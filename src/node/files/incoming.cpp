#include "node/files/incoming.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/format.h"
#include "node/files/tempname.h"

namespace node {
namespace {

// The errors of a file system or kernel that cannot make unnamed files
// (a kernel that predates them opens the folder and fails with EISDIR).
bool noUnnamedFiles(int err) {
    return err == EOPNOTSUPP || err == EISDIR || err == EINVAL;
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
        return IncomingFile(dirfd, std::move(name), std::string(tempPrefix), std::move(shown),
                            std::move(temp), std::move(fd));
    };
    base::Fd fd(::openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (fd.valid()) return made({}, std::move(fd));
    if (!noUnnamedFiles(errno)) return base::Fail(base::SysError(errno, "open " + shown));
    for (int tries = 0; tries < 8; ++tries) {
        std::string temp = tempName(tempPrefix);
        fd.reset(::openat(dirfd, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          mode));
        if (fd.valid()) return made(std::move(temp), std::move(fd));
        if (errno != EEXIST) return base::Fail(base::SysError(errno, "open " + shown));
    }
    return base::Fail(base::SysError(EEXIST, "open " + shown));
}

IncomingFile::IncomingFile(int dirfd, std::string name, std::string prefix, std::string shown,
                           std::string temp, base::Fd fd)
    : dirfd_(dirfd),
      name_(std::move(name)),
      prefix_(std::move(prefix)),
      shown_(std::move(shown)),
      temp_(std::move(temp)),
      fd_(std::move(fd)) {}

IncomingFile::IncomingFile(IncomingFile&& o) noexcept
    : dirfd_(o.dirfd_),
      name_(std::move(o.name_)),
      prefix_(std::move(o.prefix_)),
      shown_(std::move(o.shown_)),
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

base::Status IncomingFile::Commit() {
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
        if (errno != EEXIST) return base::Fail(base::SysError(errno, "link " + shown_));
        // A taken one is replaced in one step: the file gets a hidden name
        // first and is renamed over it.
        for (int tries = 0; tries < 8 && temp_.empty(); ++tries) {
            std::string temp = tempName(prefix_);
            if (linkAs(temp)) {
                temp_ = std::move(temp);
            } else if (errno != EEXIST) {
                return base::Fail(base::SysError(errno, "link " + shown_));
            }
        }
        if (temp_.empty()) return base::Fail(base::SysError(EEXIST, "link " + shown_));
    }
    if (::close(fd_.release()) != 0) return base::Fail(base::SysError(errno, "close " + shown_));
    if (::renameat(dirfd_, temp_.c_str(), dirfd_, name_.c_str()) != 0) {
        return base::Fail(base::SysError(errno, "rename " + shown_));
    }
    done_ = true;
    return {};
}

}  // namespace node
