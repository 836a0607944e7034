// The handshake's cryptographic core: transcript, key schedule and proofs.
//
// Every fixed string of the schedule lives here and nowhere else. Both sides,
// and any other implementation that wants to talk to this one, must use
// exactly these bytes; the known-answer test pins them together with the
// whole derivation.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "base/error.h"
#include "proto/hello.h"

namespace proto {

// The transcript's leading byte.
inline constexpr std::string_view kTranscriptLead = "Z";
// HKDF info labels, one per output, in the order of SessionKeys.
inline constexpr std::string_view kLabelViewerToHostKey = "key v2h";
inline constexpr std::string_view kLabelHostToViewerKey = "key h2v";
inline constexpr std::string_view kLabelViewerToHostSalt = "salt v2h";
inline constexpr std::string_view kLabelHostToViewerSalt = "salt h2v";
inline constexpr std::string_view kLabelConfirm = "confirm";
inline constexpr std::string_view kLabelExport = "export";
// The messages each side's proof covers.
inline constexpr std::string_view kHostProofMessage = "server";
inline constexpr std::string_view kViewerProofMessage = "client";

static_assert(kTranscriptLead.size() == 1);
static_assert(kLabelViewerToHostKey.size() == 7 && kLabelHostToViewerKey.size() == 7);
static_assert(kLabelViewerToHostSalt.size() == 8 && kLabelHostToViewerSalt.size() == 8);
static_assert(kLabelConfirm.size() == 7 && kLabelExport.size() == 6);
static_assert(kHostProofMessage.size() == 6 && kViewerProofMessage.size() == 6);

// The 4-byte nonce prefix of one direction of a record stream.
using Salt = std::array<std::uint8_t, 4>;

// What the key schedule yields for one connection.
struct SessionKeys {
    base::Bytes ViewerToHost;  // AES-256-GCM key of the viewer's sending direction
    base::Bytes HostToViewer;  // AES-256-GCM key of the host's sending direction
    Salt ViewerToHostSalt{};
    Salt HostToViewerSalt{};
    base::Bytes Confirm;  // HMAC key of both proofs
    base::Bytes Export;   // exported secret of the connection
};

// The lead byte, then the viewer's eph and nc, then the host's eph, id, ns
// and salt, each as the bytes that travelled, with no lengths in between.
base::Bytes transcriptOf(const clientHello& c, const serverHello& s);

// HKDF-SHA-256: extract with the transcript as salt and the shared secret as
// input, then one expand per output with its label.
base::Result<SessionKeys> deriveKeys(const base::Bytes& secret, const base::Bytes& transcript);

// HMAC-SHA-256 of one proof message under the confirmation key.
base::Result<base::Bytes> hostProof(const SessionKeys& keys);
base::Result<base::Bytes> viewerProof(const SessionKeys& keys);

}  // namespace proto
