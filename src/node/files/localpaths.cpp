/*
 * Works on paths as text and gathers the top-level roots. CleanPath is the base: the other helpers
 * return its output, so their results can be compared as strings. roots takes the home folder and
 * user name from the environment and hands them to rootsFrom, which reads the volume folders.
 * opTarget joins cleaning, the root test and the split into folder and last name. Cleaning never
 * looks at the disk, so ".." after a link drops the link's name rather than going to the parent of
 * its target.
 */
#include "node/files/localpaths.h"

#include <dirent.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <set>

#include "base/dirnames.h"
#include "base/text.h"
#include "node/files/errors.h"
#include "node/files/names.h"

namespace node {

std::string CleanPath(std::string_view in) {
    if (in.empty()) return {};
    std::string path(in);
    std::replace(path.begin(), path.end(), '\\', '/');
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    std::size_t dotdots = 0;  // leading ".." kept in a relative path
    std::string_view rest = path;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // Only a real name may be taken back, never a kept "..". For "../../a/.." dotdots is 2
            // when "a" makes three parts, so "a" goes and "../.." remains; for "/../a" there is
            // nothing to take and the result is "/a".
            if (parts.size() > dotdots) {
                parts.pop_back();
            } else if (!rooted) {
                parts.push_back(part);
                ++dotdots;
            }
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // Only a relative path gets here, as "a/.." does; a rooted one has at least its "/".
    if (out.empty()) return ".";
    return out;
}

std::string pathDir(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return CleanPath(".");
    // The slash stays in the piece: "/a" must give "/", while an empty piece would stay empty.
    return CleanPath(path.substr(0, slash + 1));
}

std::string joinPath(std::string_view folder, std::string_view name) {
    std::string p(folder);
    // A folder of "/" makes "//name", which the cleaning collapses; an empty folder gives "/name",
    // a rooted path.
    p += '/';
    p += name;
    return CleanPath(p);
}

std::string parentOf(std::string_view path) {
    const std::string clean = CleanPath(path);
    if (clean.empty()) return {};
    std::string dir = pathDir(clean);
    // "/" and "." are their own folder part, which marks the top.
    if (dir == clean) return {};
    return dir;
}

std::vector<FileEntry> rootsFrom(std::string_view home, const std::vector<std::string>& volumes) {
    std::vector<FileEntry> out;
    std::set<std::string> taken;
    auto add = [&](std::string p) {
        // The first mention keeps its place, so a home of "/" is listed once, in front. An unset
        // home arrives as the empty path and is dropped.
        if (p.empty() || taken.contains(p)) return;
        taken.insert(p);
        out.push_back({std::move(p), true, 0});
    };
    add(CleanPath(home));
    add("/");
    for (const std::string& folder : volumes) {
        DIR* dir = ::opendir(folder.c_str());
        if (dir == nullptr) continue;
        std::vector<std::string> names = base::TakeDirNames(dir);
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string joined = joinPath(folder, n);
            // realpath allocates its result when given no buffer, hence the free. An entry that
            // does not resolve is listed under its joined path.
            std::unique_ptr<char, void (*)(void*)> real(::realpath(joined.c_str(), nullptr),
                                                        ::free);
            add(real ? std::string(real.get()) : joined);
        }
    }
    return out;
}

std::vector<FileEntry> roots() {
    const char* home = std::getenv("HOME");
    std::string user;
    if (const char* u = std::getenv("USER"); u != nullptr && *u != '\0') {
        // The record belongs to the C library and a later call may overwrite it, so the name is
        // copied at once.
        user = u;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr) {
        user = pw->pw_name;
    }
    std::vector<std::string> volumes;
    // The user name becomes one path component; anything else is no name.
    if (!user.empty() && !CheckName(user, kHereRules)) {
        volumes = {"/media/" + user, "/run/media/" + user};
    }
    return rootsFrom(home != nullptr ? home : "", volumes);
}

bool isRoot(std::string_view cleaned, const std::vector<FileEntry>& roots) {
    // cleaned must come from CleanPath, or a trailing slash would defeat both comparisons. The
    // roots are cleaned here, so they may be written either way.
    if (pathDir(cleaned) == cleaned) return true;
    return std::any_of(roots.begin(), roots.end(), [&](const FileEntry& r) {
        return base::EqualFold(cleaned, CleanPath(r.Name));
    });
}

base::Error badPath(std::string_view path) {
    return OpError("badpath", "путь не полный: " + std::string(path));
}

base::Result<std::pair<std::string, std::string>> opTarget(std::string_view path,
                                                           const std::vector<FileEntry>& roots) {
    const base::Error root = OpError("root", std::string(kRootText));
    if (path.empty()) return base::Fail(root);
    const std::string clean = CleanPath(path);
    // front needs a character: the empty path was turned away above, and cleaning never empties
    // another.
    if (clean.front() != '/') return base::Fail(badPath(path));
    if (isRoot(clean, roots)) return base::Fail(root);
    std::string dir = pathDir(clean);
    std::string last = clean.substr(clean.rfind('/') + 1);
    if (last.empty() || last == "." || last == ".." || dir == clean) return base::Fail(root);
    return std::pair{std::move(dir), std::move(last)};
}

}  // namespace node
