/*
 * Loads a shared library and turns a failed load into an error value.
 */
#include "base/dynlib.h"

#include "base/format.h"

namespace base {

Result<void*> OpenLibrary(const char* soname) {
    // RTLD_NOW makes an unresolved function fail here rather than at its first call.
    void* lib = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (lib != nullptr) return lib;
    const char* e = ::dlerror();
    return Fail(Errorf("не загрузилась %s: %s", soname, e != nullptr ? e : "?"));
}

}  // namespace base
