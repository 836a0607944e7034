#include "node/files/tempname.h"

#include <sys/random.h>

#include <array>
#include <chrono>

namespace node {

std::string tempName(std::string_view prefix) {
    std::array<unsigned char, 8> r{};
    if (::getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) {
        // The clock tells two writers apart well enough; O_EXCL does the rest.
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    static const char hex[] = "0123456789abcdef";
    std::string name(prefix);
    for (unsigned char c : r) {
        name += hex[c >> 4];
        name += hex[c & 15];
    }
    return name;
}

}  // namespace node
