// Reading a whole file into memory.
#pragma once

#include <string>

#include "base/error.h"

namespace base {

// The file's bytes; the error keeps errno (ENOENT when it does not exist).
Result<std::string> ReadFile(const std::string& path);

}  // namespace base
