// Refusal codes: the short ASCII reason that travels beside a Russian message
// when a peer or the relay turns a connection down. The UI shows the
// catalogue text "refuse.<code>" and reacts to the code (ask for a password,
// report a failed attempt).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace proto {

using Code = std::string;

// A refusal is an error whose text is the underlying error's text and whose
// code is kept beside it; it unwraps to the underlying error.
using Refusal = base::Error;

// Builds a refusal from a code and an error.
base::Error Refuse(std::string_view code, const base::Error& err);
// Refuse for an optional error: no error gives none.
std::optional<base::Error> Refuse(std::string_view code, const std::optional<base::Error>& err);

// The code of an error: the code of a refusal it is or wraps, else a code
// recognised in its text (older peers send only the Russian message).
Code CodeOf(const base::Error& err);
inline Code CodeOf(const std::optional<base::Error>& err) {
    return err ? CodeOf(*err) : Code{};
}

// The code to carry for a host's handshake refusal with these "code" and
// "error" texts.
Code codeFromWire(std::string_view code, std::string_view message);

// The code for a relay's refusal reply.
Code CodeFromRelay(std::string_view code, std::string_view message);

// Codes found by substring search in older peers' messages; empty when none.
Code legacyCode(std::string_view message);
Code legacyRelayCode(std::string_view message);

}  // namespace proto
