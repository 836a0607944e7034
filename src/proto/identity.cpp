/*
 * Turns the stored private key into an identity, or makes a new key when that fails. LoadIdentity
 * decodes the stored text and hands the bytes to P256Key; a failure in either step falls through
 * to a fresh key. Of then derives the public bytes from the private key and the ID from those, so
 * the three fields agree.
 */
#include "proto/identity.h"

#include <openssl/evp.h>

#include "base/log.h"

namespace proto {

std::string DeviceIDFromPub(const base::Bytes& pub) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(pub.data(), pub.size(), digest, &len, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string id;
    // High half first: byte 0xa7 gives "a7", so eight bytes make 16 digits.
    for (int i = 0; i < 8; ++i) {
        id.push_back(hex[digest[i] >> 4]);
        id.push_back(hex[digest[i] & 15]);
    }
    return id;
}

namespace {

Identity Of(P256Key key) {
    Identity id{std::move(key), {}, {}};
    id.Pub = id.Priv.Public();
    id.ID = DeviceIDFromPub(id.Pub);
    return id;
}

}  // namespace

base::Result<Identity> LoadIdentity(const KeyStore& store) {
    const std::string stored = store.LoadKey ? store.LoadKey() : std::string();
    if (!stored.empty()) {
        if (auto bytes = base::Base64Decode(stored)) {
            if (auto key = P256Key::FromScalar(*bytes)) return Of(std::move(*key));
        }
    }
    auto fresh = P256Key::Generate();
    if (!fresh) return base::Fail(fresh.error());
    // A failed save fails the load, since the ID would otherwise change at the next start.
    if (store.SaveKey) {
        if (auto saved = store.SaveKey(base::Base64Encode(fresh->Scalar())); !saved) {
            return base::Fail(saved.error());
        }
    }
    Identity id = Of(std::move(*fresh));
    if (!stored.empty()) {
        // Viewers that know the old ID will now meet "wrong-peer"; say why.
        base::Logf(
            "Постоянный ключ в настройках не читается — сделан новый, "
            "у компьютера новый идентификатор %s",
            id.ID);
    }
    return id;
}

}  // namespace proto
