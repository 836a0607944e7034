// This computer's permanent identity: a P-256 key pair and the device ID
// derived from its public key.
#pragma once

#include <memory>
#include <string>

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

// Loads the stored key through the LoadKey hook, or makes, saves (SaveKey) and
// returns a new one when none is stored or the stored one cannot be read.
// Does not set HostIdentity.
base::Result<Identity> LoadIdentity();

}  // namespace proto
