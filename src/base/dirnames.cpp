#include "base/dirnames.h"

#include <memory>
#include <string_view>

namespace base {

std::vector<std::string> TakeDirNames(DIR* d) {
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(d, ::closedir);
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    return names;
}

}  // namespace base
