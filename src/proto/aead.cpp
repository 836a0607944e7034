/*
 * Holds two OpenSSL contexts, one for sealing and one for opening, which Create loads with the
 * same key. Seal and Open then reuse them, passing null for cipher and key. A failed OpenSSL call
 * clears that thread's error queue, so that a later call does not find stale errors there.
 */
#include "proto/aead.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>

namespace proto {
namespace {

// A failed fetch is remembered too: the pointer then stays null for the life of the process, and
// Create fails each time.
EVP_CIPHER* Cipher() {
    // Fetched once: an explicit fetch spares OpenSSL a provider look-up at
    // every initialisation.
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return cipher;
}

}  // namespace

void Aead::CtxFree::operator()(evp_cipher_ctx_st* c) const {
    EVP_CIPHER_CTX_free(c);
}

base::Result<Aead> Aead::Create(std::span<const std::uint8_t> key) {
    if (key.size() != kAeadKeySize) return base::Fail("ключ AES-256-GCM не 32 байта");
    CtxPtr enc(EVP_CIPHER_CTX_new());
    CtxPtr dec(EVP_CIPHER_CTX_new());
    if (!enc || !dec || Cipher() == nullptr ||
        EVP_EncryptInit_ex2(enc.get(), Cipher(), key.data(), nullptr, nullptr) != 1 ||
        EVP_DecryptInit_ex2(dec.get(), Cipher(), key.data(), nullptr, nullptr) != 1) {
        ERR_clear_error();
        return base::Fail("AES-256-GCM не запустился");
    }
    return Aead(std::move(enc), std::move(dec));
}

base::Status Aead::Seal(const Nonce& nonce, std::span<const std::uint8_t> plain,
                        std::uint8_t* out) {
    int n = 0;
    int fin = 0;
    // The EVP calls take lengths as int, hence the size check first. GCM adds no padding, so the
    // update writes exactly plain.size() bytes and the tag follows at that offset. A nonce must
    // not be used twice with one key.
    if (plain.size() > INT_MAX ||
        EVP_EncryptInit_ex2(enc_.get(), nullptr, nullptr, nonce.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(enc_.get(), out, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(enc_.get(), out + n, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(enc_.get(), EVP_CTRL_GCM_GET_TAG, kAeadTagSize, out + plain.size()) !=
            1) {
        ERR_clear_error();
        return base::Fail("шифрование не удалось");
    }
    return {};
}

bool Aead::Open(const Nonce& nonce, std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    // Exactly 16 bytes is valid: a tag over an empty plaintext.
    if (sealed.size() < kAeadTagSize || sealed.size() > INT_MAX) return false;
    const std::size_t len = sealed.size() - kAeadTagSize;
    // The tag is taken before decrypting, as out may overlap the ciphertext.
    std::uint8_t tag[kAeadTagSize];
    std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(len), sealed.end(), tag);
    int n = 0;
    int fin = 0;
    // The tag is compared in the final step, after the update has already written to out.
    const bool ok =
        EVP_DecryptInit_ex2(dec_.get(), nullptr, nullptr, nonce.data(), nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(dec_.get(), EVP_CTRL_GCM_SET_TAG, kAeadTagSize, tag) == 1 &&
        EVP_DecryptUpdate(dec_.get(), out, &n, sealed.data(), static_cast<int>(len)) == 1 &&
        EVP_DecryptFinal_ex(dec_.get(), out + n, &fin) == 1;
    if (!ok) ERR_clear_error();
    return ok;
}

}  // namespace proto
