// The names in an open folder, for the walks over folder trees.
#pragma once

#include <dirent.h>

#include <string>
#include <vector>

namespace base {

// Every name in the folder open as d but "." and "..", in the order the
// system lists them; closes d (which must not be null).
std::vector<std::string> TakeDirNames(DIR* d);

}  // namespace base
