// The viewer's half of the sound protocol on one connection: the hello, the
// host's header and its check, a player for the announced format, then
// chunk after chunk (ADPCM blocks decoded) until the stream fails.
#pragma once

#include <chrono>
#include <functional>

#include "base/error.h"
#include "base/net.h"
#include "node/sound/device.h"
#include "node/sound/proto.h"

namespace node {

// The hello this viewer sends.
inline const AudioHello kAudioHello{{"adpcm", "pcm"}};

struct ReceiveTimes {
    // For the header, and with "ping" for every chunk.
    std::chrono::nanoseconds Quiet = std::chrono::seconds(30);
};

// Receives until the stream ends and returns what ended it; a host's
// refusal comes back as an error whose text is the host's own. volume is
// asked before every chunk (0..100) and set on the player when it changes;
// far is true for a host outside the local network (more player slots).
// openPlayer may be empty: nothing here can play, which is an error too.
base::Error ReceiveAudio(base::Conn& conn, const std::function<int()>& volume, bool far,
                         const OpenPlayerFunc& openPlayer, ReceiveTimes times = {});

}  // namespace node
