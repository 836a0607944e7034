// Shared libraries opened at their first use instead of at the program's
// start, and the tables of their functions.
#pragma once

#include <dlfcn.h>

#include <string>

#include "base/error.h"

namespace base {

// Opens the library by its soname for the life of the process, as a linked
// library is kept; the error names it and says why it did not load.
Result<void*> OpenLibrary(const char* soname);

// Fills a table's function pointers from opened libraries, noting the
// names that were not found.
class Symbols {
  public:
    template <typename F>
    void Take(void* lib, const char* name, F& fn) {
        fn = reinterpret_cast<F>(::dlsym(lib, name));
        if (fn == nullptr) missing_ += std::string(missing_.empty() ? "" : ", ") + name;
    }
    // The names not found, comma-separated; empty when all were.
    const std::string& Missing() const { return missing_; }

  private:
    std::string missing_;
};

}  // namespace base
