#pragma once

#include <string_view>

#include "base/base64.h"

namespace proto {

inline constexpr int kPasswordIterations = 120000;

// PBKDF2-HMAC-SHA-256 of the password's UTF-8 bytes and the salt, 32 bytes.
// An empty password, or a failed derivation, gives no key (empty).
base::Bytes PasswordKey(std::string_view password, const base::Bytes& salt);

// Constant-time comparison; a length difference counts as unequal.
bool EqualSecret(const base::Bytes& a, const base::Bytes& b);

}  // namespace proto
