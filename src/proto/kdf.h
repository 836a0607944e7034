// HKDF and HMAC with SHA-256, and the secure random source, through OpenSSL.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"

namespace proto {

// HKDF-Extract: the pseudo-random key (32 bytes) from a salt and input keying
// material.
base::Result<base::Bytes> HkdfExtract(std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> ikm);

// HKDF-Expand: length bytes from a pseudo-random key and an info label.
base::Result<base::Bytes> HkdfExpand(std::span<const std::uint8_t> prk, std::string_view info,
                                     std::size_t length);

// HMAC-SHA-256 of msg under key (32 bytes).
base::Result<base::Bytes> HmacSha256(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> msg);

// n bytes from the secure random source.
base::Result<base::Bytes> RandomBytes(std::size_t n);

}  // namespace proto
