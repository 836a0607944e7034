#include "node/files/confine.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>

#include "base/format.h"
#include "node/files/errors.h"
#include "node/files/localpaths.h"

namespace node {
namespace {

// The part of path below root, "." for the root itself; false when root
// does not hold path.
bool below(std::string_view root, std::string_view path, std::string& rel) {
    if (root == "/") {
        rel = path.size() > 1 ? std::string(path.substr(1)) : ".";
        return true;
    }
    if (path == root) {
        // g++ 12's false alarm in the standard library: -Wrestrict in string's assign of a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        rel = ".";
#pragma GCC diagnostic pop
        return true;
    }
    if (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/') {
        rel = std::string(path.substr(root.size() + 1));
        return true;
    }
    return false;
}

int openat2(int dirfd, const std::string& rel, int flags, mode_t mode, std::uint64_t resolve) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) how.mode = mode;
    how.resolve = resolve;
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
        // The kernel answers EAGAIN when a rename elsewhere raced the walk.
        if (fd < 0 && errno == EAGAIN && tries < 16) continue;
        return static_cast<int>(fd);
    }
}

// Where path leads with every link followed, as a path without links; none
// when that takes more than 40 links or a component cannot be read. Only a
// guess at where to look: the open that follows refuses any link, so a
// change in between cannot lead anywhere else.
std::optional<std::string> linkFree(std::string_view path) {
    std::string done = "/";
    std::string rest(path);
    for (int links = 0; links <= 40;) {
        while (!rest.empty() && rest.front() == '/')
            rest.erase(0, 1);
        if (rest.empty()) return CleanPath(done);
        const std::size_t slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash);
        const std::string next = joinPath(done, part);
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) return std::nullopt;
        if (!S_ISLNK(st.st_mode)) {
            done = next;
            continue;
        }
        ++links;
        std::string target(PATH_MAX, '\0');
        const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
        if (n <= 0) return std::nullopt;
        target.resize(static_cast<std::size_t>(n));
        // g++ 12's false alarm in the standard library: -Wrestrict in string's assign of a literal.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
        if (target.front() == '/') done = "/";
#pragma GCC diagnostic pop
        rest = target + rest;
    }
    return std::nullopt;
}

// The handle that paths beneath root are resolved from. "/", a root of
// every request, is opened once for the process; any other root per use.
class RootHandle {
  public:
    explicit RootHandle(const std::string& root) {
        if (root == "/") {
            static const base::Fd slash(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
            fd_ = slash.get();
            if (fd_ >= 0) return;
        }
        own_.reset(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        fd_ = own_.get();
    }
    bool valid() const { return fd_ >= 0; }
    int get() const { return fd_; }

  private:
    base::Fd own_;
    int fd_ = -1;
};

base::Error outside(std::string_view path) {
    return OpError("badpath", base::Format("путь ведёт за пределы корней: %s", path));
}

}  // namespace

base::Result<base::Fd> OpenConfined(const std::vector<FileEntry>& roots, std::string_view path,
                                    int flags, mode_t mode) {
    std::vector<std::string> holders;
    for (const FileEntry& r : roots) {
        std::string rel;
        const std::string root = CleanPath(r.Name);
        if (!root.empty() && root.front() == '/' && below(root, path, rel)) holders.push_back(root);
    }
    std::sort(holders.begin(), holders.end(),
              [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    if (path.empty() || path.front() != '/' || holders.empty()) return base::Fail(outside(path));

    for (const std::string& root : holders) {
        std::string rel;
        below(root, path, rel);
        const RootHandle rootFd(root);
        if (!rootFd.valid()) continue;
        // Beneath "/" nothing can lead out, and absolute links keep their
        // ordinary meaning; beneath any other root absolute links and ".."
        // past it are refused.
        const std::uint64_t resolve =
            RESOLVE_NO_MAGICLINKS | (root == "/" ? RESOLVE_IN_ROOT : RESOLVE_BENEATH);
        const int fd = openat2(rootFd.get(), rel, flags, mode, resolve);
        if (fd >= 0) return base::Fd(fd);
        const int err = errno;
        if (err == EXDEV) continue;  // leads out of this root; a narrower one may hold it
        return base::Fail(base::SysError(err, "open " + std::string(path)));
    }

    // A link from one root into another: allowed when the place it leads to
    // lies beneath a root, and then opened from that root with no link at
    // all on the way.
    const auto target = linkFree(path);
    if (!target || *target == path) return base::Fail(outside(path));
    for (const FileEntry& r : roots) {
        std::string rel;
        const std::string root = CleanPath(r.Name);
        if (root.empty() || root.front() != '/' || !below(root, *target, rel)) continue;
        const RootHandle rootFd(root);
        if (!rootFd.valid()) continue;
        const int fd = openat2(rootFd.get(), rel, flags, mode,
                               RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH);
        if (fd >= 0) return base::Fd(fd);
        if (errno != EXDEV && errno != ELOOP) {
            return base::Fail(base::SysError(errno, "open " + std::string(path)));
        }
    }
    return base::Fail(outside(path));
}

base::Result<base::Fd> MakeDirsConfined(const std::vector<FileEntry>& roots, std::string_view path,
                                        std::vector<std::string>* made) {
    auto whole = OpenConfined(roots, path, O_DIRECTORY | O_RDONLY);
    if (whole || !base::IsSys(whole.error(), ENOENT)) return whole;

    // Walk down from the root that holds it: each folder is opened from the
    // one above as resolved, and a missing one made inside that handle.
    std::string root;
    for (const FileEntry& r : roots) {
        std::string rel;
        const std::string clean = CleanPath(r.Name);
        if (!clean.empty() && below(clean, path, rel) &&
            (root.empty() || clean.size() < root.size()))
            root = clean;
    }
    if (root.empty()) return base::Fail(outside(path));
    auto cur = OpenConfined(roots, root, O_DIRECTORY | O_RDONLY);
    if (!cur) return cur;
    std::string rel;
    below(root, path, rel);
    std::string prefix = root == "/" ? "" : root;
    std::string_view rest = rel;
    while (!rest.empty() && rest != ".") {
        const std::size_t slash = rest.find('/');
        const std::string name(rest.substr(0, slash));
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        prefix += "/" + name;
        auto next = OpenConfined(roots, prefix, O_DIRECTORY | O_RDONLY);
        if (!next && base::IsSys(next.error(), ENOENT)) {
            if (::mkdirat(cur->get(), name.c_str(), 0755) == 0) {
                if (made != nullptr) made->push_back(prefix);
            } else if (errno != EEXIST) {
                return base::Fail(base::SysError(errno, "mkdir " + prefix));
            }
            base::Fd fd(::openat(cur->get(), name.c_str(),
                                 O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) return base::Fail(base::SysError(errno, "open " + prefix));
            next = std::move(fd);
        }
        if (!next) return next;
        cur = std::move(next);
    }
    return cur;
}

void UnmakeDirs(const std::vector<FileEntry>& roots, const std::vector<std::string>& made) {
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const std::string dir = pathDir(*it);
        auto parent = OpenConfined(roots, dir, O_DIRECTORY | O_RDONLY);
        if (!parent) return;
        const std::string name = it->substr(it->rfind('/') + 1);
        if (::unlinkat(parent->get(), name.c_str(), AT_REMOVEDIR) != 0) return;
    }
}

}  // namespace node
