// P-256 keys and ECDH through OpenSSL.
#pragma once

#include <memory>

#include "base/base64.h"
#include "base/error.h"

namespace proto {

// A P-256 private key. Copies share the same underlying key.
class P256Key {
  public:
    // A fresh key from the secure random source.
    static base::Result<P256Key> Generate();
    // A key from its 32-byte big-endian scalar; fails unless 0 < scalar < n.
    static base::Result<P256Key> FromScalar(const base::Bytes& scalar);

    // The 32-byte big-endian private scalar.
    base::Bytes Scalar() const;
    // The 65-byte uncompressed public point (0x04, X, Y).
    const base::Bytes& Public() const { return pub_; }

    // The shared secret (X coordinate, 32 bytes) with a peer's public point.
    // The point must be a valid uncompressed point on the curve.
    base::Result<base::Bytes> ECDH(const base::Bytes& peerPublic) const;

  private:
    struct Impl;
    std::shared_ptr<const Impl> impl_;
    base::Bytes pub_;
};

// True when the bytes are a 65-byte uncompressed point on P-256 (not infinity).
bool ValidP256Point(const base::Bytes& point);

}  // namespace proto
