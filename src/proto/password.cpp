#include "proto/password.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <mutex>
#include <string>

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

base::Bytes RememberedPasswordKey(std::string_view password, const base::Bytes& salt) {
    struct Memo {
        std::mutex mu;
        std::string password;
        base::Bytes salt;
        base::Bytes key;
    };
    static Memo memo;
    if (password.empty()) return {};
    {
        std::lock_guard lock(memo.mu);
        if (!memo.key.empty() && memo.salt == salt && memo.password == password) return memo.key;
    }
    // Derived outside the lock: two dials racing for a new pair both derive, which
    // is only the cost there was before.
    base::Bytes key = PasswordKey(password, salt);
    if (key.empty()) return key;
    std::lock_guard lock(memo.mu);
    OPENSSL_cleanse(memo.password.data(), memo.password.size());
    OPENSSL_cleanse(memo.key.data(), memo.key.size());
    memo.password.assign(password);
    memo.salt = salt;
    memo.key = key;
    return key;
}

bool EqualSecret(const base::Bytes& a, const base::Bytes& b) {
    if (a.size() != b.size()) return false;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace proto
