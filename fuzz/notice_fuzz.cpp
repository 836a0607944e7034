// The host's notice lines as the viewer reads them: any bytes, cut into
// lines, each either skipped or decoded; a decoded notice keeps the type the
// line gave.
#include <cstdlib>
#include <string_view>

#include "app/notice.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    while (!all.empty()) {
        const std::size_t nl = all.find('\n');
        const std::string_view line = all.substr(0, nl);
        if (auto n = app::decodeNotice(line)) {
            if (line.find('{') == std::string_view::npos) std::abort();
            if (!n->T.empty() && line.find(n->T.substr(0, 1)) == std::string_view::npos &&
                line.find('\\') == std::string_view::npos)
                std::abort();
        }
        if (nl == std::string_view::npos) break;
        all.remove_prefix(nl + 1);
    }
    return 0;
}
