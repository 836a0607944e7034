// The viewer's command lines: the records the feed sends to the host, each
// encoded as one JSON object with exactly its keys in its order, and the pool
// of line buffers they are encoded into. A record writes each of its keys,
// zero or not (only "error" of CmdClipDone is left out when empty); the host
// reads any subset of the keys (DecodeCmd, proto.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "base/error.h"
#include "node/cmd/proto.h"

namespace node {

struct CmdMoveTo {  // "moveto"
    std::string T;
    double FX = 0, FY = 0;
    std::int64_t Mon = 0;
};
struct CmdButton {  // "press", "release"
    std::string T, B;
};
struct CmdKey {  // "keydown", "keyup"
    std::string T, K;
};
struct CmdScroll {  // "scroll"
    std::string T;
    std::int64_t D = 0;
};
struct CmdText {  // "text", "clip"
    std::string T, S;
};
struct CmdPlain {  // "state"
    std::string T;
};
struct CmdClipFiles {  // "clipfiles"
    std::string T, O;
    std::vector<PromisedFile> F;
};
struct CmdClipDone {  // "clipdone"; "error" left out when empty
    std::string T, O, Error;
};

using CmdRecord = std::variant<CmdMoveTo, CmdButton, CmdKey, CmdScroll, CmdText, CmdPlain,
                               CmdClipFiles, CmdClipDone>;

// One encoded line, line feed included. Buffers come from a process-wide pool
// and keep their capacity, so a warm pool makes no allocation per command.
struct CmdBuf {
    std::string line;
};
using CmdBufPtr = std::unique_ptr<CmdBuf>;

CmdBufPtr TakeCmdBuf();
// Gives a buffer back to the pool (null is ignored). Safe from any thread.
void PutCmdBuf(CmdBufPtr b);

// Encodes rec into a pooled buffer. Fails for a fraction JSON cannot carry
// (not a number, infinite); the buffer then goes back to the pool.
base::Result<CmdBufPtr> MarshalCmd(const CmdRecord& rec);

// Replaces b's line with {"t":"scroll","d":d}.
void EncodeScroll(CmdBuf& b, std::int64_t d);

}  // namespace node
