// The viewer's one way of decoding H.264: access units in Annex B form, as
// the wire carries them, to NV12 pictures, through vcodec's decoder. The
// stream painter uses it when no video sink shows the stream, the video
// layer on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"
#include "vcodec/nv12.h"

namespace view {

// A decoder belongs to one thread. An empty frame means nothing to show yet.
class H264Decoder {
  public:
    virtual ~H264Decoder() = default;
    virtual base::Result<const vcodec::NV12Frame*> Decode(std::span<const std::uint8_t> au) = 0;
};
// Makes a decoder for pictures of w×h (0×0: sized by the stream); may give
// null when none is available.
using MakeH264Decoder = std::function<std::unique_ptr<H264Decoder>(int w, int h)>;

// The decoder the program uses, on the H.264 library.
MakeH264Decoder DefaultH264Decoder();

}  // namespace view
