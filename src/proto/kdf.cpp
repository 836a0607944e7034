/*
 * Wraps OpenSSL's key derivation, MAC and random calls so that failures come back as base errors.
 * HkdfExtract and HkdfExpand both go through Hkdf and differ in the mode and in whether the second
 * buffer is passed as salt or as info. The method objects are shared by all calls, while a context
 * is made per call and freed by KdfFree, so calls on several threads share no changing state.
 */
#include "proto/kdf.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>

namespace proto {
namespace {

struct KdfFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};

// A writable array, because the OSSL_PARAM constructor takes a non-const char pointer.
char kSha256[] = "SHA256";

// Fetched once, as the cipher is: a fetch takes the provider store's lock,
// which handshakes on several threads would otherwise queue on. Never freed;
// null when the provider lacks it (every use then fails).
EVP_KDF* HkdfMethod() {
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
    return kdf;
}

EVP_MAC* HmacMethod() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

// Runs HKDF in one mode over the given parameters.
base::Result<base::Bytes> Hkdf(int mode, std::span<const std::uint8_t> key,
                               std::span<const std::uint8_t> saltOrInfo, bool isSalt,
                               std::size_t length) {
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(
        HkdfMethod() != nullptr ? EVP_KDF_CTX_new(HkdfMethod()) : nullptr);
    if (!ctx) {
        // OpenSSL's error queue belongs to the thread; an entry left here would be reported by a
        // later, unrelated failure that reads the queue.
        ERR_clear_error();
        return base::Fail("HKDF не запустился");
    }
    // OpenSSL takes the buffers as non-const but only reads them.
    auto* keyp = const_cast<std::uint8_t*>(key.data());
    auto* extra = const_cast<std::uint8_t*>(saltOrInfo.data());
    // The parameters hold pointers, not copies, so mode and both buffers must outlive the derive
    // call. Size 0 for the digest name makes OpenSSL measure the string itself.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_int(OSSL_KDF_PARAM_MODE, &mode),
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, kSha256, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, keyp, key.size()),
        OSSL_PARAM_construct_octet_string(isSalt ? OSSL_KDF_PARAM_SALT : OSSL_KDF_PARAM_INFO, extra,
                                          saltOrInfo.size()),
        OSSL_PARAM_construct_end(),
    };
    base::Bytes out(length);
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) {
        ERR_clear_error();
        return base::Fail("HKDF не удался");
    }
    return out;
}

}  // namespace

base::Result<base::Bytes> HkdfExtract(std::span<const std::uint8_t> salt,
                                      std::span<const std::uint8_t> ikm) {
    // In extract-only mode OpenSSL accepts just the digest's own size, which is 32 for SHA-256.
    return Hkdf(EVP_KDF_HKDF_MODE_EXTRACT_ONLY, ikm, salt, true, 32);
}

base::Result<base::Bytes> HkdfExpand(std::span<const std::uint8_t> prk, std::string_view info,
                                     std::size_t length) {
    return Hkdf(EVP_KDF_HKDF_MODE_EXPAND_ONLY, prk,
                {reinterpret_cast<const std::uint8_t*>(info.data()), info.size()}, false, length);
}

base::Result<base::Bytes> HmacSha256(std::span<const std::uint8_t> key,
                                     std::span<const std::uint8_t> msg) {
    std::unique_ptr<EVP_MAC_CTX, KdfFree> ctx(
        HmacMethod() != nullptr ? EVP_MAC_CTX_new(HmacMethod()) : nullptr);
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, kSha256, 0),
        OSSL_PARAM_construct_end(),
    };
    base::Bytes out(32);
    std::size_t len = 0;
    // The null test comes first, so a missing method or context stops the chain before it is used.
    // The last test refuses a MAC of another length.
    if (!ctx || EVP_MAC_init(ctx.get(), key.data(), key.size(), params) != 1 ||
        EVP_MAC_update(ctx.get(), msg.data(), msg.size()) != 1 ||
        EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) != 1 || len != out.size()) {
        ERR_clear_error();
        return base::Fail("HMAC не удался");
    }
    return out;
}

base::Result<base::Bytes> RandomBytes(std::size_t n) {
    base::Bytes out(n);
    // Zero bytes asked gives an empty result without touching the generator.
    if (n > 0 && RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        ERR_clear_error();
        return base::Fail("генератор случайных чисел отказал");
    }
    return out;
}

}  // namespace proto
