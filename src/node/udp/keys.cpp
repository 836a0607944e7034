/*
 * Expands one exported secret into a cipher and a nonce salt for each direction of the UDP path.
 * deriveUDPSecrets runs a single HKDF extract followed by four labelled expands, and DeriveUDPKeys
 * builds the ciphers from the resulting keys. The first failing step returns its error, so callers
 * never receive a partial set.
 */
#include "node/udp/keys.h"

#include <algorithm>

#include "proto/kdf.h"

namespace node {

base::Result<UDPSecrets> deriveUDPSecrets(std::span<const std::uint8_t> exportSecret) {
    const base::Bytes salt = base::AsBytes(kUDPSalt);
    auto prk = proto::HkdfExtract(salt, exportSecret);
    if (!prk) return base::Fail(prk.error());
    UDPSecrets s;
    auto key = [&](std::string_view label, base::Bytes& out) -> base::Status {
        auto b = proto::HkdfExpand(*prk, label, proto::kAeadKeySize);
        if (!b) return base::Fail(b.error());
        out = std::move(*b);
        return {};
    };
    auto salt4 = [&](std::string_view label, proto::Salt& out) -> base::Status {
        // The length asked for is that of the fixed-size salt, so the copy below fills it exactly.
        auto b = proto::HkdfExpand(*prk, label, out.size());
        if (!b) return base::Fail(b.error());
        std::copy(b->begin(), b->end(), out.begin());
        return {};
    };
    // Each direction has its own label and therefore its own key, so equal nonces used by the two
    // ends do not meet under one key.
    if (auto r = key(kUDPLabelHostToPeerKey, s.HostToPeerKey); !r) return base::Fail(r.error());
    if (auto r = key(kUDPLabelPeerToHostKey, s.PeerToHostKey); !r) return base::Fail(r.error());
    if (auto r = salt4(kUDPLabelHostToPeerSalt, s.HostToPeerSalt); !r) {
        return base::Fail(r.error());
    }
    if (auto r = salt4(kUDPLabelPeerToHostSalt, s.PeerToHostSalt); !r) {
        return base::Fail(r.error());
    }
    return s;
}

base::Result<UDPKeys> DeriveUDPKeys(std::span<const std::uint8_t> exportSecret) {
    auto s = deriveUDPSecrets(exportSecret);
    if (!s) return base::Fail(s.error());
    auto h2p = proto::Aead::Create(s->HostToPeerKey);
    if (!h2p) return base::Fail(h2p.error());
    auto p2h = proto::Aead::Create(s->PeerToHostKey);
    if (!p2h) return base::Fail(p2h.error());
    return UDPKeys{std::move(*h2p), std::move(*p2h), s->HostToPeerSalt, s->PeerToHostSalt};
}

}  // namespace node
