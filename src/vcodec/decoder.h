// The viewer's H.264 decoder: Annex B access units in, packed NV12 pictures
// out. It starts decoding at the first access unit that carries both an SPS
// and a PPS (until then it returns empty frames, so a viewer joining between
// key frames waits for the next one) and starts afresh whenever either
// changes.
#pragma once

#include <memory>

#include "base/error.h"
#include "vcodec/annexb.h"
#include "vcodec/nv12.h"

namespace vcodec {

// Pictures larger than this in either direction are refused: a hostile SPS
// could otherwise ask for gigabytes.
inline constexpr int kMaxDecodeSide = 8192;

// A decoder belongs to one receiving thread and has no lock of its own.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Releases the decoder; a second call does nothing. Decode fails from
    // then on.
    virtual void Close() = 0;
    // Decodes one access unit. The frame is the decoder's own, valid until the
    // next Decode or Close: packed NV12 with Stride W and UVBase W·H, or an
    // empty frame (Empty()) when there is nothing to show for this unit.
    // Errors leave the decoder usable; a failed restart on new parameter sets
    // keeps decoding with the old ones.
    virtual base::Result<const NV12Frame*> Decode(View accessUnit) = 0;
};

// A decoder that has not seen parameter sets yet. With both sizes positive
// its picture buffer is made for w×h in advance.
std::unique_ptr<Decoder> NewDecoder(int w, int h);

}  // namespace vcodec
