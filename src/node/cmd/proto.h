// The command connection's wire format: one JSON object per line, commands
// from the viewer (Cmd) and state, replies and notices from the host
// (StateMsg). Keys are written in field order; a field marked "omitted when
// zero" is left out when zero, false or empty, and an absent key reads as
// zero. StateMsg always carries "v".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"

namespace node {

// One offered file or folder inside "f".
struct PromisedFile {
    std::string Path;       // "p", always written
    std::string Name;       // "n", always written
    std::int64_t Size = 0;  // "s", always written; a folder's total
    bool Dir = false;       // "d", omitted when false

    friend bool operator==(const PromisedFile&, const PromisedFile&) = default;
};

// One command from the viewer. Every field but T is omitted when zero.
struct Cmd {
    std::string T;                 // "t": the command name
    std::int32_t X = 0;            // "x"
    std::int32_t Y = 0;            // "y"
    std::int32_t D = 0;            // "d"
    std::string B;                 // "b": button name
    std::string K;                 // "k": key name, or the power action
    std::string S;                 // "s": text
    std::int64_t V = 0;            // "v": volume level
    std::string P;                 // "p": read by nobody
    bool On = false;               // "on"
    std::vector<std::string> UDP;  // "udp": read by nobody
    double FX = 0;                 // "fx": 0 left edge .. 1 right edge
    double FY = 0;                 // "fy": 0 top .. 1 bottom
    std::int64_t Mon = 0;          // "mon": monitor index, -1 for all of them
    std::vector<PromisedFile> F;   // "f"
    std::string O;                 // "o": offer identifier
    std::string Error;             // "error"

    friend bool operator==(const Cmd&, const Cmd&) = default;
};

// One line from the host. Every field but T and V is omitted when zero.
struct StateMsg {
    std::string T;                 // "t"
    std::int64_t V = 0;            // "v": always written
    bool M = false;                // "m": muted
    std::vector<std::string> UDP;  // "udp"
    bool Blocked = false;          // "blocked": synthetic input does not arrive
    std::string S;                 // "s"
    bool On = false;               // "on"
    std::string Error;             // "error"
    std::int32_t CX = 0;           // "cx"
    std::int32_t CY = 0;           // "cy"
    std::vector<PromisedFile> F;   // "f"
    std::int64_t N = 0;            // "n"
    std::string Name;              // "name"
    std::int64_t Num = 0;          // "num"
    bool ClipIn = false;           // "clipin"
    std::string O;                 // "o"
    std::string To;                // "to"
    std::vector<std::int64_t> I;   // "i"
    std::string What;              // "what"
    std::string By;                // "by"

    friend bool operator==(const StateMsg&, const StateMsg&) = default;
};

// The host's line, line feed included. The viewer writes its commands with
// MarshalCmd (viewerlines.h).
std::string EncodeStateMsg(const StateMsg& m);

// Decodes one line (without its line feed). Fails on anything that is not a
// JSON object and on a value of the wrong type for its key; unknown keys are
// ignored and keys match regardless of letter case.
base::Result<Cmd> DecodeCmd(std::string_view line);
base::Result<StateMsg> DecodeStateMsg(std::string_view line);

// A line may hold at most this many bytes before its line feed.
inline constexpr std::size_t kMaxCmdLine = 4194303;

// How command lines are read (base::LineReader): a carriage return right
// before the line feed is dropped and a last line without a line feed still
// counts; a line longer than maxLine fails and ends the reader.
base::LineOptions CmdLines(std::size_t maxLine = kMaxCmdLine);

// How long writing one line of n bytes may take: base plus per32K for
// every 32768 bytes, pro rata.
std::chrono::nanoseconds LineWriteWait(std::size_t n,
                                       std::chrono::nanoseconds base = std::chrono::seconds(15),
                                       std::chrono::nanoseconds per32K = std::chrono::seconds(1));

}  // namespace node
