#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;

// Standard alphabet with "=" padding.
std::string Base64Encode(std::string_view data);
std::string Base64Encode(const Bytes& data);

// Strict decoding of the standard padded form; carriage returns and line feeds
// are skipped. Nothing on any other irregularity.
std::optional<Bytes> Base64Decode(std::string_view text);

inline std::string_view AsText(const Bytes& b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes AsBytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

}  // namespace base
