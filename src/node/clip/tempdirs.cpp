#include "node/clip/tempdirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "base/dirnames.h"
#include "base/fd.h"
#include "base/format.h"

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

// What MakeClipDir puts after the process ID: mkdtemp's six letters and
// digits.
bool uniqueSuffix(std::string_view s) {
    return s.size() == 6 && std::all_of(s.begin(), s.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// The process ID in the name of a clipboard folder after its prefix
// ("<pid>-XXXXXX"), 0 for a name without one ("XXXXXX"), nothing for a name
// MakeClipDir does not make.
std::optional<pid_t> clipDirPid(std::string_view rest) {
    if (uniqueSuffix(rest)) return 0;
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || dash == 0 || dash > 9) return std::nullopt;
    if (!uniqueSuffix(rest.substr(dash + 1))) return std::nullopt;
    pid_t pid = 0;
    for (const char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Whether the run that made a folder named with pid has ended. Only a
// process that is not there counts: one the signal may not reach is alive.
bool runEnded(pid_t pid) {
    if (pid == 0) return true;
    if (pid == ::getpid()) return false;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether entry name of the temporary folder is a folder of a run that ended.
bool leftByEndedRun(std::string_view name) {
    // The longer prefix first: the host's names also start with the viewer's.
    for (const std::string_view prefix : {kClipInPrefix, kClipFetchPrefix}) {
        if (!name.starts_with(prefix)) continue;
        if (const auto pid = clipDirPid(name.substr(prefix.size()))) return runEnded(*pid);
    }
    return false;
}

// Removes folder name of the folder open as top (path dir) when it is this
// user's own with mode 0700; false when it was not one to remove.
base::Result<bool> removeOwnFolder(int top, const std::string& dir, const std::string& name) {
    struct stat st {};
    if (::fstatat(top, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) {
        return false;
    }
    base::Fd fd(::openat(top, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return false;
    // The folder looked at is the one opened: nothing swapped in between.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev ||
        opened.st_ino != st.st_ino) {
        return false;
    }
    auto emptied = emptyDir(fd.get());
    fd.reset();
    if (::unlinkat(top, name.c_str(), AT_REMOVEDIR) != 0 && emptied) {
        return base::Fail(base::SysError(errno, dir + "/" + name));
    }
    if (!emptied) return base::Fail(base::Errorf("%s: %w", dir + "/" + name, emptied.error()));
    return true;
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
    templ += std::to_string(::getpid());
    templ += "-XXXXXX";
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

EndedClipDirs RemoveEndedClipDirs() {
    EndedClipDirs out;
    const std::string dir = SystemTempDir();
    const base::Fd top(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top.valid()) {
        out.Failed.push_back(base::SysError(errno, dir));
        return out;
    }
    std::vector<std::string> names;
    // A listing cut short still serves the names read before.
    if (auto listed = base::ReadDirNames(top.get(), names); !listed) {
        out.Failed.push_back(listed.error());
    }
    for (const std::string& n : names) {
        if (!leftByEndedRun(n)) continue;
        auto removed = removeOwnFolder(top.get(), dir, n);
        if (!removed) {
            out.Failed.push_back(removed.error());
        } else if (*removed) {
            ++out.Removed;
        }
    }
    return out;
}

}  // namespace node
