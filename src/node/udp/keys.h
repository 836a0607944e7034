// Keys of the direct UDP path, derived from a secure connection's exported
// secret so that only the two ends of that connection can read or forge its
// datagrams.
//
// Every fixed string of the derivation lives here. The peer's implementation
// must use exactly these bytes; the known-answer test pins them.
#pragma once

#include <span>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"
#include "proto/aead.h"
#include "proto/keyschedule.h"

namespace node {

// HKDF-Extract salt.
inline constexpr std::string_view kUDPSalt = "zelmoran udp";
// HKDF-Expand labels, one per output.
inline constexpr std::string_view kUDPLabelHostToPeerKey = "udp key host2pc";
inline constexpr std::string_view kUDPLabelPeerToHostKey = "udp key pc2host";
inline constexpr std::string_view kUDPLabelHostToPeerSalt = "udp salt host2pc";
inline constexpr std::string_view kUDPLabelPeerToHostSalt = "udp salt pc2host";

static_assert(kUDPSalt.size() == 12);
static_assert(kUDPLabelHostToPeerKey.size() == 15 && kUDPLabelPeerToHostKey.size() == 15);
static_assert(kUDPLabelHostToPeerSalt.size() == 16 && kUDPLabelPeerToHostSalt.size() == 16);

// The raw outputs of the derivation.
struct UDPSecrets {
    base::Bytes HostToPeerKey;  // 32 bytes
    base::Bytes PeerToHostKey;  // 32 bytes
    proto::Salt HostToPeerSalt{};
    proto::Salt PeerToHostSalt{};
};

// The ciphers and nonce salts of both directions.
struct UDPKeys {
    proto::Aead HostToPeer;
    proto::Aead PeerToHost;
    proto::Salt HostToPeerSalt{};
    proto::Salt PeerToHostSalt{};
};

// HKDF-SHA-256 over the export: extract with kUDPSalt, then one expand per
// output with its label.
base::Result<UDPSecrets> deriveUDPSecrets(std::span<const std::uint8_t> exportSecret);

// The secrets made into AES-256-GCM ciphers. Any failed step is an error and
// no key is given.
base::Result<UDPKeys> DeriveUDPKeys(std::span<const std::uint8_t> exportSecret);

}  // namespace node
