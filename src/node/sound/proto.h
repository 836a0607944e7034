// The sound protocol, after the handshake, inside the secure stream:
//   viewer → host  the hello line, the codecs it decodes:
//                  {"codecs":["adpcm","pcm"]}
//   host → viewer  one header line: the format, "codec" and "ping" true; or
//                  a refusal with rate, ch and bits 0 and "error", after
//                  which the host closes
//   host → viewer  chunks until either side closes: a 4-byte big-endian
//                  payload length n (1..4194304), then n bytes: interleaved
//                  s16le PCM in "ch" channels ("pcm") or one ADPCM block
//                  (adpcm.h, mono). With "ping" a chunk comes at least every
//                  10 s, silence when there is no sound.
// The host never reads after the hello, except to drain a refused viewer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "node/say.h"
#include "node/sound/device.h"

namespace node {

// The largest chunk payload a receiver accepts.
inline constexpr std::uint32_t kMaxAudioChunk = 4 * 1024 * 1024;

// The header line.
struct AudioHdr {
    AudioFormat Format;  // "rate", "ch", "bits" at the top level
    std::string Codec;   // "codec": "pcm" or "adpcm"
    std::string Error;   // "error": left out when empty
    bool Ping = false;   // "ping": left out when false

    friend bool operator==(const AudioHdr&, const AudioHdr&) = default;
};

// The hello line.
struct AudioHello {
    std::vector<std::string> Codecs;  // "codecs"
};

// Compact JSON with a line feed, keys in the order above.
std::string EncodeAudioHdr(const AudioHdr& h);
std::string EncodeAudioHello(const AudioHello& h);
// A line with white space around it trimmed; keys matched without regard
// to case, unknown ones ignored.
base::Result<AudioHdr> DecodeAudioHdr(std::string_view line);
base::Result<AudioHello> DecodeAudioHello(std::string_view line);

// The viewer's check of a streaming header, before it opens a player.
base::Status checkAudioFormat(const AudioHdr& h);

// How one connection is streamed: the codec, the format the header states
// and the channel count of the captured sound the engine converts.
struct audioPlan {
    std::string Codec;
    AudioFormat Format;
    int SourceChannels = 0;

    friend bool operator==(const audioPlan&, const audioPlan&) = default;
};

// On the local network the capture goes out as it is; elsewhere mono, as
// ADPCM when the viewer said it decodes it.
audioPlan planAudio(std::string_view remote, bool relayed, AudioFormat capture, bool knowsADPCM);

// ", <size>/с": the plan's bytes per second, for the log.
std::string planRateNote(const Translator& translate, const audioPlan& plan);

// The text a viewer gets when the host cannot capture, for its user.
std::string audioRefusal(const base::Error& err);

}  // namespace node
