/*
 * Makes, renames and removes entries beneath the roots. MakeDir, RenameIn and RemovePath share one
 * path: opTarget refuses roots and splits off the last name, OpenConfined opens the parent, and
 * the change is made by that single name through the handle, so a folder renamed above it
 * meanwhile does not redirect the work. MakeDirs skips opTarget and leaves the walk to
 * MakeDirsConfined. removeIn starts from a handle its caller holds and empties a tree with its own
 * stack instead of recursion. Failures from the disk pass through opFail on their way out.
 */
#include "node/files/ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/dirnames.h"
#include "base/fd.h"
#include "node/files/confine.h"
#include "node/files/errors.h"
#include "node/files/localpaths.h"
#include "node/files/names.h"

namespace node {
namespace {

// O_NOFOLLOW matters between the look at an entry and its opening: a folder swapped for a link in
// that gap fails to open instead of leading the removal elsewhere.
constexpr int kDirFlags = O_DIRECTORY | O_RDONLY | O_NOFOLLOW | O_CLOEXEC;

// The default err is read from errno at the call, before the strings built in the body could
// change it. A caller that makes other system calls first must save errno and pass it.
base::Error sys(std::string_view op, std::string_view path, int err = errno) {
    std::string what(op);
    what += ' ';
    what += path;
    return base::SysError(err, what);
}

base::Status checkNewName(std::string_view name, const Translator& translate) {
    if (auto bad = CheckName(name, kHereRules)) {
        return base::Fail(OpError("badname", bad->Err(translate)));
    }
    return {};
}

// Renames within the folder handle dir, never over another entry; a change
// of letter case of one entry (one inode under both names) passes.
base::Status renameNoReplace(int dir, const std::string& from, const std::string& to,
                             const std::string& fromPath, const std::string& toPath) {
    const base::Error exists =
        base::Error("rename " + fromPath + " " + toPath + ": file already exists").WithSys(EEXIST);
    auto same = [&] {
        struct stat a {
        }, b{};
        return ::fstatat(dir, from.c_str(), &a, AT_SYMLINK_NOFOLLOW) == 0 &&
               ::fstatat(dir, to.c_str(), &b, AT_SYMLINK_NOFOLLOW) == 0 && a.st_dev == b.st_dev &&
               a.st_ino == b.st_ino;
    };
    auto plain = [&]() -> base::Status {
        if (::renameat(dir, from.c_str(), dir, to.c_str()) != 0) {
            return base::Fail(sys("rename", fromPath + " " + toPath));
        }
        return {};
    };
    if (::renameat2(dir, from.c_str(), dir, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Saved because same makes system calls of its own, which may overwrite errno.
    const int err = errno;
    if (err == EEXIST) {
        // On a file system that ignores letter case, renaming "photo" to "Photo" finds the target
        // taken by the entry itself, so the plain rename finishes the job.
        if (same()) return plain();
        return base::Fail(exists);
    }
    if (err != EINVAL && err != ENOSYS)
        return base::Fail(sys("rename", fromPath + " " + toPath, err));
    // The file system cannot refuse by itself: look first.
    struct stat st {};
    if (::fstatat(dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return plain();
    if (same()) return plain();
    return base::Fail(exists);
}

// One folder being emptied: its name in the folder above, its identity and
// the names still to remove.
struct Level {
    // The name in the folder above, needed again for the final removal once the folder is empty.
    std::string name;
    dev_t dev;
    ino_t ino;
    std::vector<std::string> names;
    // Moves on before the entry is handled, so one that fails is not tried again and the loop is
    // sure to end.
    std::size_t next = 0;
};

}  // namespace

// Removes an entry and, for a folder, all it can beneath it. An entry already gone when it is
// looked up or unlinked counts as removed. A failure inside the tree does not stop the work,
// except when the way back up is lost; the first error is kept and returned at the end, so an
// error may come with much of the tree already deleted.
base::Status removeIn(int dirfd, std::string_view nameView) {
    const std::string name(nameView);
    // One component of the folder, never a way out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        return base::Fail(sys("unlinkat", name, EINVAL));
    }
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return base::Fail(sys("lstat", name));
    }
    // The look above does not follow links, so a link to a folder lands here: the link goes and
    // the folder it leads to stays.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirfd, name.c_str(), 0) != 0 && errno != ENOENT) {
            return base::Fail(sys("unlink", name));
        }
        return {};
    }

    std::optional<base::Error> first;
    // Later errors are often the result of an earlier one: a file that cannot be unlinked makes
    // its folder fail as not empty. Keeping the first keeps the cause.
    auto note = [&](base::Error e) {
        if (!first) first = std::move(e);
    };

    // Depth first with one handle on the folder being emptied. Going back up
    // goes through "..", and only into the very folder that was left: one
    // moved elsewhere meanwhile ends the removal rather than lead it out.
    base::Fd cur(::openat(dirfd, name.c_str(), kDirFlags));
    if (!cur.valid()) return base::Fail(sys("open", name));
    std::vector<Level> stack;
    // Expects cur to be open on the folder n already. The names are read before anything in it is
    // removed, so the deletions do not disturb the reading. After a failed read the folder is
    // still pushed, and its removal is tried.
    auto enter = [&](std::string n) {
        struct stat self {};
        ::fstat(cur.get(), &self);
        Level l{std::move(n), self.st_dev, self.st_ino, {}, 0};
        if (auto r = base::ReadDirNames(cur.get(), l.names); !r) note(r.error());
        stack.push_back(std::move(l));
    };
    enter(name);

    while (!stack.empty()) {
        Level& top = stack.back();
        if (top.next < top.names.size()) {
            const std::string& n = top.names[top.next++];
            struct stat cst {};
            if (::fstatat(cur.get(), n.c_str(), &cst, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT) note(sys("lstat", n));
                continue;
            }
            if (S_ISDIR(cst.st_mode)) {
                // The stack counts the starting folder too. Were the limit 3, a/b/c would be
                // entered, but a/b/c/d would be noted as ELOOP and left, and the folders above it
                // would then stay as well.
                if (stack.size() >= kMaxRemoveDepth) {
                    note(sys("open", n, ELOOP));
                    continue;
                }
                base::Fd child(::openat(cur.get(), n.c_str(), kDirFlags));
                if (!child.valid()) {
                    if (errno != ENOENT) note(sys("open", n));
                    continue;
                }
                // The parent's handle is given up here, so the number of open handles does not
                // grow with depth; the price is the checked return through "..".
                cur = std::move(child);
                enter(n);
                // The push may have moved the stack's storage, so top must not be used past this
                // point; the next turn takes it afresh.
                continue;
            }
            if (::unlinkat(cur.get(), n.c_str(), 0) != 0 && errno != ENOENT) note(sys("unlink", n));
            continue;
        }

        // Taken out before the pop destroys the level it lives in.
        const std::string done = std::move(top.name);
        stack.pop_back();
        // The starting folder is removed through the caller's handle, so its parent needs no
        // check.
        int parent = dirfd;
        if (!stack.empty()) {
            base::Fd up(::openat(cur.get(), "..", kDirFlags));
            struct stat ust {};
            if (!up.valid() || ::fstat(up.get(), &ust) != 0 || ust.st_dev != stack.back().dev ||
                ust.st_ino != stack.back().ino) {
                note(base::Error("папку переместили во время удаления: " + done));
                // Nothing more can be removed with certainty from here, so the rest of the stack
                // is abandoned. An error noted earlier is still the one returned.
                return base::Fail(*first);
            }
            cur = std::move(up);
            parent = cur.get();
        } else {
            cur.reset();
        }
        // Fails as not empty when something beneath was left, or was added after the names were
        // read.
        if (::unlinkat(parent, done.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
            note(sys("unlinkat", done));
        }
    }
    if (first) return base::Fail(*first);
    return {};
}

base::Status MakeDir(std::string_view path, const std::vector<FileEntry>& roots,
                     const Translator& translate) {
    auto target = opTarget(path, roots);
    if (!target) return base::Fail(target.error());
    const auto& [parent, last] = *target;
    if (auto st = checkNewName(last, translate); !st) return st;
    auto dir = OpenConfined(roots, parent, O_DIRECTORY | O_RDONLY);
    if (!dir) return opFail(base::Status(base::Fail(dir.error())));
    // A name already taken is an error, even by a folder or a dangling link. The umask still
    // narrows the mode.
    if (::mkdirat(dir->get(), last.c_str(), 0755) != 0) {
        return base::Fail(opFail(sys("mkdir", joinPath(parent, last))));
    }
    return {};
}

base::Status MakeDirs(std::string_view path, const std::vector<FileEntry>& roots) {
    const std::string clean = CleanPath(path);
    if (clean.empty() || clean.front() != '/') return base::Fail(badPath(path));
    auto dir = MakeDirsConfined(roots, clean, nullptr);
    if (!dir) return base::Fail(opFail(dir.error()));
    return {};
}

base::Result<std::string> RenameIn(std::string_view path, std::string_view newName,
                                   const std::vector<FileEntry>& roots,
                                   const Translator& translate) {
    auto target = opTarget(path, roots);
    if (!target) return base::Fail(target.error());
    const auto& [parent, last] = *target;
    // The raw name goes to the rename, so it must be one component. This must also come before
    // joinPath, which would clean "/a" and "../x" into "/x", a path in another folder.
    if (auto st = checkNewName(newName, translate); !st) return base::Fail(st.error());
    const std::string from = joinPath(parent, last);
    const std::string to = joinPath(parent, newName);
    // An unchanged name succeeds without a look at the disk.
    if (newName == last) return from;
    auto dir = OpenConfined(roots, parent, O_DIRECTORY | O_RDONLY);
    if (!dir) return base::Fail(opFail(dir.error()));
    struct stat st {};
    if (::fstatat(dir->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return base::Fail(opFail(sys("lstat", from)));
    }
    const std::string nn(newName);
    if (auto r = renameNoReplace(dir->get(), last, nn, from, to); !r) {
        return base::Fail(opFail(r.error()));
    }
    return to;
}

base::Status RemovePath(std::string_view path, const std::vector<FileEntry>& roots) {
    auto target = opTarget(path, roots);
    if (!target) return base::Fail(target.error());
    const auto& [parent, last] = *target;
    auto dir = OpenConfined(roots, parent, O_DIRECTORY | O_RDONLY);
    if (!dir) return base::Fail(opFail(dir.error()));
    struct stat st {};
    // removeIn counts a missing entry as removed; this look makes a path that was not there to
    // begin with an error.
    if (::fstatat(dir->get(), last.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return base::Fail(opFail(sys("lstat", joinPath(parent, last))));
    }
    return opFail(removeIn(dir->get(), last));
}

}  // namespace node
