// H.264 framing. The screen stream carries Annex B (NAL units behind start
// codes); the encoder and decoder exchange AVCC (each unit behind a big-endian
// length of 1 to 4 bytes). Appending operations add to a caller-owned buffer
// that is reused from frame to frame, and leave it as it was on an error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "base/error.h"

namespace vcodec {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// NAL unit types used by name.
inline constexpr int kSPS = 7;
inline constexpr int kPPS = 8;
inline constexpr int kAUD = 9;

// The type of a NAL unit (low five bits of its first byte); -1 when empty.
int NALType(View nal);

// Appends 00 00 00 01 and the unit; an empty unit appends nothing.
void AppendNAL(Bytes& out, View nal);

// Appends every unit of AVCC data (lengths prefixSize bytes long) in Annex B
// form, in order.
base::Status AVCCToAnnexB(Bytes& out, View avcc, int prefixSize);

// Calls visit with every NAL unit of Annex B data, as a view into it, with
// trailing zero bytes dropped; bytes before the first start code and empty
// units are skipped. visit returns false to stop the walk.
void eachNAL(View annexB, const std::function<bool(View)>& visit);

// The first SPS and the first PPS of an access unit, as views into it; either
// is empty when the unit carries none.
struct ParamSets {
    View SPS;
    View PPS;
};
ParamSets ParameterSets(View accessUnit);

// Appends the picture units of an Annex B access unit in AVCC form with
// 4-byte lengths: parameter sets and delimiters are left out, since the
// decoder gets the parameter sets separately.
base::Status AVCCFrame(Bytes& out, View accessUnit);

// Appends the units of Annex B data in AVCC form with prefixSize-byte
// lengths, leaving out the units whose type skip accepts (skip may be empty).
base::Status annexBToAVCC(Bytes& out, View annexB, int prefixSize,
                          const std::function<bool(int type)>& skip = {});

}  // namespace vcodec
