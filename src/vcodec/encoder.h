// The H.264 encoder of the screen stream over libavcodec, behind the
// interface the stream loop declares (node/screen/videoencoder.h). Low-latency
// settings: Baseline profile, no frame reordering, one picture in and its
// access unit out per call, an average bit rate that may change
// between pictures, and a bounded time between key frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"
#include "node/screen/videoencoder.h"

namespace vcodec {

// The configuration with defaults filled in. A size that is not positive, or
// odd (chroma comes in 2×2 squares), is refused.
base::Result<node::EncoderConfig> withDefaults(node::EncoderConfig c);

// Frames between key frames: KeyEvery·FPS / 1 s, truncated, at least 1.
int keyFrames(const node::EncoderConfig& c);

// The presentation time, in 90 kHz ticks, of a picture submitted elapsed
// after the first one, given the last value used (-1 before any): it follows
// the clock but always moves forward, even for two pictures in one tick.
std::int64_t nextPTS(std::chrono::nanoseconds elapsed, std::int64_t last);

// The encoder with what only its own tests drive beside the stream's calls.
class X264Encoder : public node::Encoder {
  public:
    // Encodes a packed NV12 picture: W·H luma bytes, then H/2 rows of W
    // interleaved Cb, Cr bytes (at least W·H·3/2 bytes).
    virtual base::Result<node::EncodedFrame> EncodeNV12ForTests(
        std::span<const std::uint8_t> pixels) = 0;
    // Makes the next picture a key frame.
    virtual void ForceKeyForTests() = 0;
};

// Opens an encoder for pictures of c.W × c.H. Errors: those of withDefaults,
// or the codec library's refusal; the stream then sends JPEG.
base::Result<std::unique_ptr<X264Encoder>> NewEncoder(const node::EncoderConfig& c);

}  // namespace vcodec
