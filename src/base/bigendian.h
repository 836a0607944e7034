// Big-endian (network order) integers in byte buffers, as every wire format
// here writes its lengths, sequence numbers and coordinates. The caller makes
// sure the two or four bytes at p exist.
#pragma once

#include <cstdint>

namespace base {

inline std::uint16_t GetBE16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(std::uint16_t{p[0]} << 8 | std::uint16_t{p[1]});
}

inline std::uint32_t GetBE32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
           std::uint32_t{p[3]};
}

inline void PutBE16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

inline void PutBE32(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

}  // namespace base
