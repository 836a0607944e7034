// Paths of this computer as the file service and the files window see them:
// lexical clean-up, the top-level roots, and the target of a guarded
// operation.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "node/files/proto.h"

namespace node {

// Backslashes become slashes, then lexical clean-up: repeated separators
// collapse, "." goes, ".." takes the component before it (and stays at the
// root), a trailing separator goes; a relative path that cleans to nothing
// is ".". The empty path stays empty.
std::string CleanPath(std::string_view path);

// The folder part of a slash path, cleaned ("/" for "/a", "." for "a").
std::string pathDir(std::string_view path);
// folder + "/" + name, cleaned.
std::string joinPath(std::string_view folder, std::string_view name);

// The folder one level up from path; empty at "/" and for the empty path.
std::string parentOf(std::string_view path);

// The top-level roots: the home folder (HOME, cleaned), "/", then every
// entry of /media/$USER and /run/media/$USER with its links resolved; each
// once. Read afresh on every call.
std::vector<FileEntry> roots();
// The same from a given home folder and folders of mounted volumes.
std::vector<FileEntry> rootsFrom(std::string_view home, const std::vector<std::string>& volumes);

// A cleaned path is a root: "/", or one of roots in any letter case.
bool isRoot(std::string_view cleaned, const std::vector<FileEntry>& roots);

// The fixed texts of the refusals "root" and "badpath".
inline constexpr std::string_view kRootText = "это корень — его не трогаем";
base::Error badPath(std::string_view path);

// The parent folder and last component a guarded operation works on: "root"
// for the empty path, a root or a path without a last component of its own,
// "badpath" for a relative one.
base::Result<std::pair<std::string, std::string>> opTarget(std::string_view path,
                                                           const std::vector<FileEntry>& roots);

}  // namespace node
