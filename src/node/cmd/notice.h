// One line from the host on the command connection as the viewer reads it:
// state, clipboard, blanking, error, power and clipboard-file notices. The
// line is decoded by DecodeStateMsg, the one decoder of the host's lines;
// the viewer keeps what it uses and ignores the rest ("udp", "cx", "cy").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node/cmd/proto.h"

namespace node {

struct Notice {
    std::string T;                // "t": the notice type
    std::int64_t V = 0;           // "v": the host's sound volume
    bool M = false;               // "m": the host's sound is muted
    std::string S;                // "s": text
    bool On = false;              // "on"
    std::string Error;            // "error": why a command was refused
    bool Blocked = false;         // "blocked": injected input does not arrive
    std::int64_t N = 0;           // "n": a size
    std::vector<PromisedFile> F;  // "f": files offered
    std::string Name;             // "name": the host's name
    std::int64_t Num = 0;         // "num": the host's number
    std::string What;             // "what": power event
    std::string By;               // "by": who caused it
    bool ClipIn = false;          // "clipin": the host accepts clipboard files
    std::string O;                // "o": offer identifier
    std::string To;               // "to": folder for requested files
    std::vector<std::int64_t> I;  // "i": indexes within an offer

    bool operator==(const Notice&) const = default;
};

// The longest notice line the viewer reads; a longer one ends the reading,
// since a host sending it is broken or hostile. Clipboard text is the
// longest notice real hosts send, and far shorter.
inline constexpr std::size_t kMaxNoticeLine = 16 * 1024 * 1024;

// The notice in one line (white space around it trimmed); nothing for a
// blank line or one that DecodeStateMsg refuses. Unknown keys are ignored.
std::optional<Notice> DecodeNotice(std::string_view line);

}  // namespace node
