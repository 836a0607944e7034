// The viewer's side of the screen stream: the request line, the host's header
// line, and the receiver of frame packets that acknowledges pictures and
// draws them into a Screen (JPEG here, H.264 through the screen's video sink
// or a decoder).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"
#include "vcodec/nv12.h"

namespace app {

class Screen;

// Stream options: picture width, JPEG quality, frames per second, share of
// one core in percent, monitor.
struct StreamOpts {
    int W = 0, Q = 0, FPS = 0, CPU = 0, Mon = 0;
};

// The host's header line as the viewer reads it; other keys are ignored.
struct StreamHeader {
    std::int64_t Mons = 0;  // "mons": number of monitors
    std::int64_t Mon = 0;   // "mon": the monitor streamed
    std::int64_t W = 0;     // "w", "h": size of the pictures
    std::int64_t H = 0;
    std::string Codec;    // "codec": the codec the host starts with
    std::int64_t NW = 0;  // "nw", "nh": the monitor's native size
    std::int64_t NH = 0;
    bool NoCur = false;  // "nocur": the pointer is not drawn in
    bool Ack = false;    // "ack": one acknowledgement byte per picture

    bool operator==(const StreamHeader&) const = default;
};

// The longest header line read; a longer one ends the stream.
inline constexpr std::size_t kMaxHeaderLine = 64 * 1024;
// The longest packet body; a longer length ends the stream.
inline constexpr std::uint32_t kMaxStreamPacket = 32 * 1024 * 1024;

// The request line, line feed included: the codec is always left to the
// host, the pointer drawn in, pictures acknowledged and parts accepted.
std::string streamRequestLine(const StreamOpts& o);

// Decodes and checks a header line (white space around it trimmed): not
// JSON, a side not positive, or a size over the picture caps is an error.
base::Result<StreamHeader> decodeStreamHeader(std::string_view line);

// Decodes H.264 access units (Annex B) into pictures when no video sink shows
// them. An empty frame means nothing to show yet.
class H264Decoder {
  public:
    virtual ~H264Decoder() = default;
    virtual base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) = 0;
};
// Makes a decoder for pictures of w×h; may give null when none is available.
using MakeH264Decoder = std::function<std::unique_ptr<H264Decoder>(int w, int h)>;

// The decoder the program uses, on the H.264 library.
MakeH264Decoder defaultH264Decoder();

// Receives packets after the header from in until the stream ends and
// returns why. Acknowledgements go to ack when the header asks for them.
base::Status receiveStream(base::LineReader& in, base::Conn& ack, Screen& screen,
                           const StreamHeader& hdr, const MakeH264Decoder& makeDecoder);

}  // namespace app
