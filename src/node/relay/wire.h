// The relay line protocol: every message in both directions is one compact
// JSON object and a line feed; a key whose value is empty is left out where the
// format says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/base64.h"
#include "base/error.h"
#include "base/json.h"
#include "base/linereader.h"
#include "base/net.h"

namespace node {

inline constexpr int kRelayPort = 8890;

// A dialable address for a relay text: empty stays empty, host:port stays as
// it is, anything else gets port 8890 (an IPv6 literal in square brackets).
std::string RelayAddr(std::string_view text);
inline constexpr std::int64_t kRelayVersion = 1;
// The longest line accepted from the relay. Real lines are a few hundred
// bytes; the cap keeps a broken or hostile relay from making us buffer
// without bound.
inline constexpr std::size_t kMaxRelayLine = 64 * 1024;

// The first line on every connection to the relay.
struct relayHello {
    std::string Role{};  // "pc", "tunnel", "connect" or "check"
    std::int64_t Ver = kRelayVersion;
    std::string ID{};                // "pc": own device ID; "connect": the wanted host's
    std::string Name{};              // "pc"
    bool Auth = false;               // "pc": a host password is stored
    std::string Session{};           // "tunnel"
    base::Bytes Key{};               // "pc": own public key
    std::int64_t Num = 0;            // "connect"
    std::string Service{};           // "connect": the channel name
    std::vector<std::string> IDs{};  // "check"

    friend bool operator==(const relayHello&, const relayHello&) = default;
};

// The relay's answer to "pc" and "connect".
struct relayReply {
    bool OK = false;
    std::string Error{};
    std::string Code{};
    base::Bytes Challenge{};  // registration: bytes to prove key possession over
    base::Bytes Key{};        // registration: the relay's P-256 point
    std::int64_t Num = 0;     // registration: the number given to this host
    std::string ID{};         // carried but not read by this system
    std::string Name{};
    bool Auth = false;

    friend bool operator==(const relayReply&, const relayReply&) = default;
};

struct relayProof {
    base::Bytes Proof{};

    friend bool operator==(const relayProof&, const relayProof&) = default;
};

// A line from the relay on the control connection.
struct relayCommand {
    std::string Cmd{};
    std::string Session{};
    std::string Service{};

    friend bool operator==(const relayCommand&, const relayCommand&) = default;
};

struct relayAuthFail {
    std::string Cmd = "authfail";
    std::string Session{};

    friend bool operator==(const relayAuthFail&, const relayAuthFail&) = default;
};

struct relayCheckPC {
    std::string ID{};
    std::int64_t Num = 0;
    std::string Name{};
    bool Auth = false;
    bool Online = false;

    friend bool operator==(const relayCheckPC&, const relayCheckPC&) = default;
};

struct relayCheckReply {
    bool OK = false;
    std::string Error{};
    std::string Code{};
    std::vector<relayCheckPC> PCs{};

    friend bool operator==(const relayCheckReply&, const relayCheckReply&) = default;
};

base::Json ToJson(const relayHello& m);
base::Json ToJson(const relayReply& m);
base::Json ToJson(const relayProof& m);
base::Json ToJson(const relayCommand& m);
base::Json ToJson(const relayAuthFail& m);
base::Json ToJson(const relayCheckReply& m);

// Reading fails on a line that is not a JSON object, a value of the wrong type
// or a byte field that is not base64. Unknown keys are ignored.
base::Result<relayHello> parseRelayHelloForTests(std::string_view line);
base::Result<relayReply> parseRelayReply(std::string_view line);
base::Result<relayProof> parseRelayProofForTests(std::string_view line);
base::Result<relayCommand> parseRelayCommand(std::string_view line);
base::Result<relayAuthFail> parseRelayAuthFailForTests(std::string_view line);
base::Result<relayCheckReply> parseRelayCheckReply(std::string_view line);

// The message as it goes on the wire: compact JSON and one LF.
std::string relayLine(const base::Json& j);

// The error for every "ok": false answer: a refusal carrying the relay code
// mapped from code and text, whose message is the relay's text (or a fixed
// one when the relay gave none).
base::Error relayRefused(std::string_view code, std::string_view text);

// How relay lines are read (base::LineReader): up to the LF, at most max
// bytes; a partial line at the end of the stream is dropped.
base::LineOptions RelayLines(std::size_t max = kMaxRelayLine);

}  // namespace node
