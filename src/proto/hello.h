// The three handshake messages and their JSON form. Each travels as one JSON
// object per line; byte fields are standard base64 with padding, an empty one
// is null, keys are written in the order below, and unknown keys are ignored
// on reading.
#pragma once

#include <cstdint>
#include <string>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"

namespace proto {

// The protocol version this system speaks.
inline constexpr std::int64_t kProtocolVersion = 1;

// Viewer to host: the first message.
struct clientHello {
    std::int64_t V = 0;  // a missing "v" reads as 0
    base::Bytes Eph;     // the viewer's ephemeral P-256 point
    base::Bytes Nc;      // 16 random bytes
};

// Host to viewer: the answer, or a refusal with Error and Code set.
struct serverHello {
    std::int64_t V = 0;
    base::Bytes Eph;    // the host's ephemeral P-256 point
    base::Bytes ID;     // the host's permanent P-256 point
    base::Bytes Ns;     // 16 random bytes
    base::Bytes Salt;   // the password salt
    bool Pw = false;    // the host has a password
    base::Bytes Proof;  // the host's proof
    std::string Error;  // omitted when empty
    std::string Code;   // omitted when empty
};

// Viewer to host: the viewer's proof.
struct clientAuth {
    base::Bytes Proof;
};

base::Json ToJson(const clientHello& m);
base::Json ToJson(const serverHello& m);
base::Json ToJson(const clientAuth& m);

// Fail on a value of the wrong type or a byte field that is not base64.
base::Result<clientHello> parseClientHello(const base::Json& j);
base::Result<serverHello> parseServerHello(const base::Json& j);
base::Result<clientAuth> parseClientAuth(const base::Json& j);

// The message as it goes on the wire: compact JSON and one LF.
std::string Line(const base::Json& j);

}  // namespace proto
