/*
 * Walks the objects loaded into this process and tells whether one has name anywhere in its path,
 * so "libfoo" also matches "/usr/lib/libfoobar.so.1"; an unnamed entry is passed over.
 */
#include "support/libs.h"

#include <link.h>

#include <cstring>
#include <utility>

namespace testing_support {

bool LibraryLoaded(const char* name) {
    std::pair<const char*, bool> look{name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            auto* l = static_cast<std::pair<const char*, bool>*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, l->first) != nullptr)
                l->second = true;
            return 0;
        },
        &look);
    return look.second;
}

}  // namespace testing_support
