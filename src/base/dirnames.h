// The names in an open folder, for the walks over folder trees and the file
// service's listings and removals.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

#include "base/error.h"

namespace base {

// Every name in the folder open as d but "." and "..", in the order the
// system lists them; closes d (which must not be null). A failed read ends
// the list there.
std::vector<std::string> TakeDirNames(DIR* d);

// The same, for a caller that must tell a folder read whole from one whose
// read failed: on a failure, names holds the names read before it.
Status TakeDirNames(DIR* d, std::vector<std::string>& names);

// The same for the folder handle dirfd, read through a handle of its own so
// that dirfd's read position stays untouched. On a failure: the names read
// before it, and the error.
Status ReadDirNames(int dirfd, std::vector<std::string>& names);

}  // namespace base
