/*
 * Collects a folder's entry names with one readdir loop that the public functions share. The
 * stream is held by a handle that closes it on every return path, also after a failed read.
 */
#include "base/dirnames.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

namespace base {
namespace {

using DirHandle = std::unique_ptr<DIR, int (*)(DIR*)>;

Status readAll(DIR* d, std::vector<std::string>& names) {
    for (;;) {
        // readdir returns null both at the end and on failure. Only errno tells them apart, so it
        // must be cleared before each call.
        errno = 0;
        const dirent* e = ::readdir(d);
        if (e == nullptr) {
            if (errno != 0) return Fail(SysError(errno, "readdir"));
            return {};
        }
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
}

}  // namespace

Status TakeDirNames(DIR* d, std::vector<std::string>& names) {
    const DirHandle dir(d, ::closedir);
    return readAll(dir.get(), names);
}

std::vector<std::string> TakeDirNames(DIR* d) {
    std::vector<std::string> names;
    (void)TakeDirNames(d, names);
    return names;
}

Status ReadDirNames(int dirfd, std::vector<std::string>& names) {
    // Opening "." gives a new open file description with its own read position; dup would share
    // the position of dirfd.
    const int own = ::openat(dirfd, ".", O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    if (own < 0) return Fail(SysError(errno, "open"));
    const DirHandle dir(::fdopendir(own), ::closedir);
    if (!dir) {
        // Saved first because close may change errno. A failed fdopendir leaves own to be closed
        // here, while after a success closedir closes it.
        const int err = errno;
        ::close(own);
        return Fail(SysError(err, "fdopendir"));
    }
    return readAll(dir.get(), names);
}

}  // namespace base
