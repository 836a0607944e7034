#include "node/clip/tempdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/dirnames.h"
#include "base/fd.h"

namespace node {
namespace {

// Empties the folder open as fd, never following links; the first failure
// is kept but the rest still goes.
base::Status emptyDir(int fd) {
    base::Status result;
    const int own = ::dup(fd);
    if (own < 0) return base::Fail(base::SysError(errno, "dup"));
    DIR* d = ::fdopendir(own);
    if (d == nullptr) {
        ::close(own);
        return base::Fail(base::SysError(errno, "fdopendir"));
    }
    const std::vector<std::string> names = base::TakeDirNames(d);
    for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            base::Fd sub(::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid()) {
                auto st2 = emptyDir(sub.get());
                if (!st2 && result) result = st2;
            }
            if (::unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && result) {
                result = base::Fail(base::SysError(errno, n));
            }
        } else if (::unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT && result) {
            result = base::Fail(base::SysError(errno, n));
        }
    }
    return result;
}

}  // namespace

std::string SystemTempDir() {
    const char* t = std::getenv("TMPDIR");
    if (t != nullptr && t[0] == '/') return t;
    return "/tmp";
}

base::Result<std::string> MakeClipDir(std::string_view prefix) {
    std::string templ = SystemTempDir();
    if (templ.back() != '/') templ += '/';
    templ += prefix;
    templ += "XXXXXX";
    // mkdtemp makes the folder 0700: only this user may look inside.
    if (::mkdtemp(templ.data()) == nullptr) {
        return base::Fail(base::SysError(errno, "mkdtemp " + templ));
    }
    return templ;
}

base::Status RemoveTree(const std::string& dir) {
    base::Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return base::Fail(base::SysError(errno, dir));
    auto st = emptyDir(fd.get());
    fd.reset();
    if (::rmdir(dir.c_str()) != 0) {
        if (st) return base::Fail(base::SysError(errno, dir));
    }
    return st;
}

}  // namespace node
