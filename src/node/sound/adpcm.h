// The 4-bit IMA ADPCM block codec of sound chunks sent beyond the local
// network, and the mono down-mix those streams use.
//
// A block is the whole payload of one chunk (all fields little-endian):
//   0  int16   predictor before the first code
//   2  uint8   step index before the first code (0..88)
//   3  uint8   decimation (1..8): samples at the header's rate per code
//   4  n/2     codes, two per byte, the earlier one in the low nibble
// Every block carries the coder state it starts from, so any block decodes
// without the ones before it. n is even and at least 2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/base64.h"
#include "base/error.h"

namespace node {

// The header bytes in front of the codes of a block.
inline constexpr std::size_t kAdpcmHeader = 4;

// Appends to dst the mono down-mix of src, interleaved signed 16-bit
// little-endian PCM of channels channels: each whole frame's samples summed
// and divided by channels, truncating toward zero. A partial frame at the end
// is ignored; with one channel or fewer src is appended unchanged.
base::Bytes& monoPCM(base::Bytes& dst, std::span<const std::uint8_t> src, int channels);

// The result of coding one sample: its 4-bit code and the coder's new state.
struct AdpcmStep {
    int Code = 0;
    int Predictor = 0;
    int Index = 0;
};

// One sample through the IMA ADPCM coder (shift-and-add form); index must be
// within 0..88. The decoder below tracks the same state exactly.
AdpcmStep adpcmEncodeSample(int sample, int predictor, int index);
// One code through the decoder; the new predictor is the decoded sample.
// index must be within 0..88.
AdpcmStep adpcmDecodeSample(int code, int predictor, int index);

// The encoder of one stream. Samples taken in but not yet coded stay pending
// from one call to the next, so the stream is coded without gaps or overlaps
// across chunks. Steady streaming allocates nothing per call once the pending
// array has grown to its working size.
class adpcmEncoder {
  public:
    // Takes in the whole frames of src (interleaved signed 16-bit
    // little-endian PCM, channels per frame; a partial frame is dropped),
    // down-mixed to mono, and appends at most one block to dst coding as many
    // pending samples as make an even number of codes. With decimation above
    // 1 each code stands for decimation samples: the mean of a window twice
    // as wide, so that windows overlap by half. Channels or decimation below
    // 1 count as 1. No block when too few samples are pending; they wait.
    base::Bytes& encode(base::Bytes& dst, std::span<const std::uint8_t> src, int channels,
                        int decimation);

    int PredictorForTests() const { return predictor_; }
    int IndexForTests() const { return index_; }
    std::size_t PendingForTests() const { return pending_.size(); }

  private:
    int predictor_ = 0;
    int index_ = 0;
    std::vector<std::int16_t> pending_;
};

// Appends to dst the mono samples of one block, restoring the header's rate:
// each code yields decimation samples leading by linear steps from the
// previous value to the decoded one. Fails, appending nothing, on a block of
// 4 bytes or less, a step index over 88 or a decimation outside 1..8.
base::Status decodeADPCM(base::Bytes& dst, std::span<const std::uint8_t> block);

}  // namespace node
