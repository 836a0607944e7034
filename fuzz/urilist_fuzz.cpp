// File lists from other applications' clipboards: every path taken from a
// URI list or GNOME's list is absolute and holds no NUL byte, and a path
// written as a file URL reads back as itself.
#include <cstdlib>
#include <string>
#include <string_view>

#include "clip/urilist.h"

namespace {

void check(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        if (p.empty() || p.front() != '/' || p.find('\0') != std::string::npos) std::abort();
        const auto back = clip::PathsFromUriList(clip::FileUri(p) + "\r\n");
        if (back.size() != 1 || back.front() != p) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view list(reinterpret_cast<const char*>(data), size);
    check(clip::PathsFromUriList(list));
    check(clip::PathsFromGnomeCopied(list));
    return 0;
}
