/*
 * Turns one folder into a sorted reply: the path is cleaned, the folder is opened beneath the
 * roots, its names are read, and each is examined through the open handle. A failure before that
 * last stage returns early with Error set and Entries unset; Up is filled by then, so the reply
 * still shows the way out.
 */
#include "node/files/listdir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/dirnames.h"
#include "base/text.h"
#include "node/files/confine.h"
#include "node/files/localpaths.h"

namespace node {

ListReply ListDir(std::string_view path, const std::vector<FileEntry>& roots) {
    ListReply r;
    r.Path = CleanPath(path);
    if (r.Path.empty()) {
        r.Entries = roots;
        return r;
    }
    r.Up = parentOf(r.Path);
    if (r.Path.front() != '/') {
        r.Error = badPath(path).Message();
        return r;
    }
    auto dir = OpenConfined(roots, r.Path, O_DIRECTORY | O_RDONLY);
    if (!dir) {
        r.Error = dir.error().Message();
        return r;
    }
    std::vector<std::string> names;
    if (auto st = base::ReadDirNames(dir->get(), names); !st) {
        r.Error = "readdir " + r.Path + ": " + st.error().Message();
        return r;
    }

    // The lowered key is made once for each name, not again in every comparison of the sort.
    struct Sorted {
        FileEntry e;
        std::string key;
    };
    std::vector<Sorted> list;
    list.reserve(names.size());
    for (std::string& n : names) {
        FileEntry e{n, false, 0};
        struct stat st {};
        // A name that cannot be examined, such as one removed since the read, stays listed as a
        // non-folder of size 0.
        if (::fstatat(dir->get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // What the link leads to, as far as the roots allow.
                struct stat target {};
                // O_PATH gives a handle for fstat without opening the target for reading. When
                // this fails, st still describes the link itself, so Dir is false.
                auto fd = OpenConfined(roots, joinPath(r.Path, n), O_PATH);
                if (fd && ::fstat(fd->get(), &target) == 0) st = target;
            }
            e.Dir = S_ISDIR(st.st_mode);
            e.Size = st.st_size;
        }
        std::string key = base::ToLower(n);
        list.push_back({std::move(e), std::move(key)});
    }
    std::sort(list.begin(), list.end(), [](const Sorted& a, const Sorted& b) {
        if (a.e.Dir != b.e.Dir) return a.e.Dir;
        return a.key < b.key;
    });
    // Set even when the folder is empty, which tells an empty listing from a failed one.
    r.Entries.emplace();
    r.Entries->reserve(list.size());
    for (Sorted& s : list)
        r.Entries->push_back(std::move(s.e));
    return r;
}

}  // namespace node
