// This computer's permanent identity: a P-256 key pair and the device ID
// derived from its public key.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"
#include "proto/p256.h"

namespace proto {

struct Identity {
    P256Key Priv;
    base::Bytes Pub;  // 65-byte uncompressed point
    std::string ID;   // 16 lower-case hex digits
};

// First 8 bytes of SHA-256 of the key bytes as 16 lower-case hex digits. Any
// byte string is accepted.
std::string DeviceIDFromPub(const base::Bytes& pub);

// Where the private key is kept. An absent function means nothing is stored
// (a fresh key each run) or nothing is kept.
struct KeyStore {
    // The stored private key in its stored form; empty when none.
    std::function<std::string()> LoadKey;
    // Stores a new private key in its stored form.
    std::function<base::Status(std::string_view key)> SaveKey;
};

// Loads the stored key from store, or makes, saves and returns a new one when
// none is stored or the stored one cannot be read.
base::Result<Identity> LoadIdentity(const KeyStore& store = {});

}  // namespace proto
