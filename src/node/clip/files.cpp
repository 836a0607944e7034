#include "node/clip/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "base/dirnames.h"

namespace node {
namespace {

struct Walk {
    std::int64_t total = 0;
    std::int64_t walked = 0;

    bool exceeded() const { return total > kClipTotalLimit || walked > kClipWalkLimit; }
};

std::string lastElement(std::string p) {
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Names in a folder in byte order; false when it cannot be listed.
bool listNames(const std::string& dir, std::vector<std::string>& names) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return false;
    for (std::string& n : base::TakeDirNames(d))
        names.push_back(std::move(n));
    std::sort(names.begin(), names.end());
    return true;
}

// Adds the sizes below dir (a folder, counted as one entry) to size; false
// when the limits cut the walk short.
bool walkFolder(const std::string& dir, Walk& w, std::int64_t& size) {
    w.walked++;
    if (w.exceeded()) return false;
    std::vector<std::string> names;
    if (!listNames(dir, names)) return true;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        struct stat ls {};
        const bool known = ::lstat(path.c_str(), &ls) == 0;
        if (known && S_ISDIR(ls.st_mode)) {
            if (!walkFolder(path, w, size)) return false;
            continue;
        }
        w.walked++;
        if (w.exceeded()) return false;
        // Regular files, and links whose target is one, carry a size.
        struct stat st {};
        if (known && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            size += st.st_size;
            w.total += st.st_size;
        }
    }
    return true;
}

}  // namespace

std::vector<PromisedFile> DescribeLocalFiles(const std::vector<std::string>& paths) {
    std::vector<PromisedFile> out;
    Walk w;
    for (const std::string& p : paths) {
        struct stat ls {};
        if (::lstat(p.c_str(), &ls) != 0) continue;
        PromisedFile f{.Path = p, .Name = lastElement(p), .Size = 0, .Dir = S_ISDIR(ls.st_mode)};
        if (!f.Dir) {
            f.Size = ls.st_size;
            w.total += f.Size;
        } else if (w.exceeded()) {
            f.Size = kClipTooLarge;
        } else {
            std::int64_t size = 0;
            f.Size = walkFolder(p, w, size) ? size : kClipTooLarge;
        }
        out.push_back(std::move(f));
    }
    return out;
}

std::vector<PromisedFile> DescribedFiles::Describe(Board* board,
                                                   const std::vector<std::string>& paths) {
    const std::uint64_t seq = board != nullptr ? board->Seq() : 0;
    if (seq == 0) return DescribeLocalFiles(paths);
    std::string key;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) key.push_back('\0');
        key += paths[i];
    }
    // Held across the walk: a second session describing the same copy waits
    // and then finds it described.
    std::lock_guard lock(mu_);
    if (seq_ == seq && key_ == key) return files_;
    files_ = DescribeLocalFiles(paths);
    seq_ = seq;
    key_ = std::move(key);
    return files_;
}

}  // namespace node
