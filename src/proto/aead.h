// AES-256-GCM with one fixed key, 12-byte nonces and no additional data,
// through OpenSSL's EVP interface. The key schedule is computed once; each
// message only sets its nonce, so sealing a stream of records costs no setup.
// One object may be used by one thread at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

struct evp_cipher_ctx_st;

namespace proto {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

using Nonce = std::array<std::uint8_t, kAeadNonceSize>;

class Aead {
  public:
    // The key must be 32 bytes.
    static base::Result<Aead> Create(std::span<const std::uint8_t> key);

    // Writes plain.size() + 16 bytes to out: the ciphertext, then the tag.
    // out may be plain.data() itself.
    base::Status Seal(const Nonce& nonce, std::span<const std::uint8_t> plain, std::uint8_t* out);

    // Writes sealed.size() - 16 bytes of plaintext to out; false when sealed
    // cannot hold a tag or does not authenticate (out then holds garbage).
    // out may be sealed.data() itself.
    bool Open(const Nonce& nonce, std::span<const std::uint8_t> sealed, std::uint8_t* out);

  private:
    struct CtxFree {
        void operator()(evp_cipher_ctx_st* c) const;
    };
    using CtxPtr = std::unique_ptr<evp_cipher_ctx_st, CtxFree>;

    Aead(CtxPtr enc, CtxPtr dec) : enc_(std::move(enc)), dec_(std::move(dec)) {}

    CtxPtr enc_;
    CtxPtr dec_;
};

}  // namespace proto
