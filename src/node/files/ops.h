// The guarded operations on this computer's file system, for the file
// service and the files window alike: make one folder, rename an entry
// within its folder, remove an entry with everything inside it. They never
// act on an empty or relative path or on a root, never replace another
// entry, never accept a name this computer's rules refuse, and work through
// folder handles opened beneath the roots (confine.h), so neither ".." nor a
// link swapped in while they run leads them out. Failures carry their codes
// (errors.h). No state; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/files/proto.h"
#include "node/say.h"

namespace node {

// Makes exactly one folder (0755 before the umask); its parent must exist.
base::Status MakeDir(std::string_view path, const std::vector<FileEntry>& roots,
                     const Translator& translate = {});

// Makes the folder and every missing one above it; an existing folder is
// success.
base::Status MakeDirs(std::string_view path, const std::vector<FileEntry>& roots);

// Gives the entry at path the name newName within its folder and returns
// its new path. The same name changes nothing; a change of letter case alone
// of one entry passes; any other existing entry of that name is "exists".
base::Result<std::string> RenameIn(std::string_view path, std::string_view newName,
                                   const std::vector<FileEntry>& roots,
                                   const Translator& translate = {});

// Removes the entry at path and everything inside it; links are removed,
// never followed.
base::Status RemovePath(std::string_view path, const std::vector<FileEntry>& roots);

// Removal beneath the folder handle dirfd: three handles open at most,
// whatever the depth. Folders deeper than kMaxRemoveDepth below it
// are left with an error.
inline constexpr std::size_t kMaxRemoveDepth = 1 << 16;
base::Status removeIn(int dirfd, std::string_view name);

}  // namespace node
