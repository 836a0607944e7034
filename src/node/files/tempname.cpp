#include "node/files/tempname.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <chrono>

namespace node {
namespace {

// The random part: 8 bytes, two lower-case hex digits each.
constexpr std::size_t kRandomBytes = 8;
constexpr char kHex[] = "0123456789abcdef";

}  // namespace

std::string tempName(std::string_view prefix) {
    std::array<unsigned char, kRandomBytes> r{};
    if (::getrandom(r.data(), r.size(), 0) != static_cast<ssize_t>(r.size())) {
        // The clock tells two writers apart well enough; O_EXCL does the rest.
        const auto t = std::chrono::steady_clock::now().time_since_epoch().count();
        for (std::size_t i = 0; i < r.size(); ++i)
            r[i] = static_cast<unsigned char>(t >> (8 * i));
    }
    std::string name(prefix);
    for (unsigned char c : r) {
        name += kHex[c >> 4];
        name += kHex[c & 15];
    }
    return name;
}

bool isTempName(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 2 * kRandomBytes) return false;
    name.remove_prefix(prefix.size());
    return std::all_of(name.begin(), name.end(), [](char c) {
        return std::string_view(kHex, sizeof kHex - 1).find(c) != std::string_view::npos;
    });
}

}  // namespace node
