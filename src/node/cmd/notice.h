// One line from the host on the command connection as the viewer reads it:
// state, clipboard, blanking, error, power and clipboard-file notices. A
// notice is the host's state message itself, decoded by DecodeStateMsg, the
// one decoder of the host's lines; the viewer uses what it needs and leaves
// the rest ("udp", "cx", "cy").
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "node/cmd/proto.h"

namespace node {

using Notice = StateMsg;

// The longest notice line the viewer reads; a longer one ends the reading,
// since a host sending it is broken or hostile. Clipboard text is the
// longest notice real hosts send, and far shorter.
inline constexpr std::size_t kMaxNoticeLine = 16 * 1024 * 1024;

// The notice in one line (white space around it trimmed); nothing for a
// blank line or one that DecodeStateMsg refuses. Unknown keys are ignored.
std::optional<Notice> DecodeNotice(std::string_view line);

}  // namespace node
