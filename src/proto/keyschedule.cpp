/*
 * Turns the two hellos and the shared secret into session keys and proofs. transcriptOf joins the
 * hello fields, deriveKeys mixes that with the secret, and the proofs are computed from the
 * resulting Confirm key. Since the transcript enters the extract step, sides that saw different
 * hello bytes get different keys, and their proofs do not match.
 */
#include "proto/keyschedule.h"

#include <algorithm>

#include "proto/kdf.h"

namespace proto {
namespace {

void Append(base::Bytes& out, const base::Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
}

std::span<const std::uint8_t> AsSpan(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

base::Status ExpandSalt(const base::Bytes& prk, std::string_view label, Salt& out) {
    auto b = HkdfExpand(prk, label, out.size());
    if (!b) return base::Fail(b.error());
    std::copy(b->begin(), b->end(), out.begin());
    return {};
}

}  // namespace

base::Bytes transcriptOf(const clientHello& c, const serverHello& s) {
    // The order is part of the protocol: swapping two fields changes every derived key.
    const base::Bytes* parts[] = {&c.Eph, &c.Nc, &s.Eph, &s.ID, &s.Ns, &s.Salt};
    std::size_t size = kTranscriptLead.size();
    for (const base::Bytes* p : parts)
        size += p->size();
    base::Bytes t;
    t.reserve(size);
    t.assign(kTranscriptLead.begin(), kTranscriptLead.end());
    for (const base::Bytes* p : parts)
        Append(t, *p);
    return t;
}

base::Result<SessionKeys> deriveKeys(const base::Bytes& secret, const base::Bytes& transcript) {
    auto prk = HkdfExtract(transcript, secret);
    if (!prk) return base::Fail(prk.error());
    SessionKeys k;
    for (auto [label, out] :
         {std::pair{kLabelViewerToHostKey, &k.ViewerToHost},
          std::pair{kLabelHostToViewerKey, &k.HostToViewer}, std::pair{kLabelConfirm, &k.Confirm},
          std::pair{kLabelExport, &k.Export}}) {
        // The label alone sets the outputs apart, as the pseudo-random key and the length are the
        // same for all four.
        auto b = HkdfExpand(*prk, label, 32);
        if (!b) return base::Fail(b.error());
        *out = std::move(*b);
    }
    if (auto s = ExpandSalt(*prk, kLabelViewerToHostSalt, k.ViewerToHostSalt); !s) {
        return base::Fail(s.error());
    }
    if (auto s = ExpandSalt(*prk, kLabelHostToViewerSalt, k.HostToViewerSalt); !s) {
        return base::Fail(s.error());
    }
    return k;
}

base::Result<base::Bytes> hostProof(const SessionKeys& keys) {
    // The two sides' messages differ, so a proof sent back to its maker does not pass for the
    // other side's.
    return HmacSha256(keys.Confirm, AsSpan(kHostProofMessage));
}

base::Result<base::Bytes> viewerProof(const SessionKeys& keys) {
    return HmacSha256(keys.Confirm, AsSpan(kViewerProofMessage));
}

}  // namespace proto
