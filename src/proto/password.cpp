#include "proto/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace proto {

base::Bytes PasswordKey(std::string_view password, const base::Bytes& salt) {
    if (password.empty()) return {};
    base::Bytes key(32);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), kPasswordIterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        return {};
    }
    return key;
}

bool EqualSecret(const base::Bytes& a, const base::Bytes& b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace proto
