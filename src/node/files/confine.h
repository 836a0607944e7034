// Opening paths of requests only beneath the roots. A path is resolved from
// the handle of a root that holds it, by the kernel, which refuses to let
// ".." or a link lead out of that root and never follows /proc's magic
// links; the handle opened is then what is checked and used, so a folder
// swapped for a link after any check changes nothing.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fd.h"
#include "node/files/proto.h"

namespace node {

// Opens path (cleaned and absolute) with open(2) flags and mode, resolved
// beneath one of roots that holds it; the widest such root is tried first,
// then the narrower ones. "badpath" when no root holds it or resolution
// would leave every root that does; otherwise the system's error.
base::Result<base::Fd> OpenConfined(const std::vector<FileEntry>& roots, std::string_view path,
                                    int flags, mode_t mode = 0);

// Opens the folder path beneath roots, making it and every missing folder
// above it (0755 before the umask) on the way, each one inside the handle of
// the folder above. The paths of the folders made are appended to made,
// outermost first.
base::Result<base::Fd> MakeDirsConfined(const std::vector<FileEntry>& roots, std::string_view path,
                                        std::vector<std::string>* made);

// Removes the folders in made, innermost first, each only when empty.
void UnmakeDirs(const std::vector<FileEntry>& roots, const std::vector<std::string>& made);

}  // namespace node
