/*
 * Splits slash paths and walks down folders by handle. The walk keeps one open handle and moves it
 * a component deeper each round, so no step resolves a longer path.
 */
#include "node/files/xferfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/format.h"
#include "node/files/incoming.h"

namespace node {

std::string lastElement(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

base::Result<base::Fd> openDirBeneath(int dirfd, std::string_view rel, bool create) {
    // A handle of its own, so the caller keeps dirfd and an empty rel still has something to
    // return.
    base::Fd cur(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!cur.valid()) return base::Fail(base::SysError(errno, "open ."));
    std::size_t pos = 0;
    while (pos < rel.size()) {
        const auto slash = rel.find('/', pos);
        const std::string part(
            rel.substr(pos, slash == std::string_view::npos ? rel.npos : slash - pos));
        pos = slash == std::string_view::npos ? rel.size() : slash + 1;
        if (!plainComponent(part)) {
            return base::Fail(base::Error(base::Format("недоброе имя %q", part)));
        }
        // EEXIST may also mean a file or a link; the open below turns both into errors. Folders
        // already made stay when a later component fails.
        if (create && ::mkdirat(cur.get(), part.c_str(), 0755) != 0 && errno != EEXIST) {
            return base::Fail(base::SysError(errno, "mkdir " + part));
        }
        base::Fd next(
            ::openat(cur.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) return base::Fail(base::SysError(errno, "open " + part));
        cur = std::move(next);
    }
    return cur;
}

}  // namespace node
