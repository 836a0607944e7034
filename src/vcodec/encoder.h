// The H.264 encoder of the screen stream: pictures in, Annex B access units
// out, every key frame carrying its SPS and PPS so a viewer can start from it.
// Low-latency settings: Baseline profile, no frame reordering, one picture in
// and its access unit out per call, an average bit rate that may change
// between pictures, and a bounded time between key frames.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace vcodec {

struct EncoderConfig {
    int W = 0;  // picture size in pixels; both even
    int H = 0;
    int FPS = 0;      // frames per second; <= 0: 30
    int Bitrate = 0;  // average bits per second; <= 0: 4,000,000
    // Longest time between key frames; <= 0: 2 s. Pictures come only when the
    // screen changes, so this is kept by the clock as well as by frame count.
    std::chrono::nanoseconds KeyEvery{0};
};

// The configuration with defaults filled in. A size that is not positive, or
// odd (chroma comes in 2×2 squares), is refused.
base::Result<EncoderConfig> withDefaults(EncoderConfig c);

// Frames between key frames: KeyEvery·FPS / 1 s, truncated, at least 1.
int keyFrames(const EncoderConfig& c);

// The presentation time, in 90 kHz ticks, of a picture submitted elapsed
// after the first one, given the last value used (-1 before any): it follows
// the clock but always moves forward, even for two pictures in one tick.
std::int64_t nextPTS(std::chrono::nanoseconds elapsed, std::int64_t last);

// One encoded picture. Data is an Annex B access unit owned by the encoder,
// valid until its next encode call; empty when the encoder produced nothing
// for the picture (not an error).
struct EncodedFrame {
    std::span<const std::uint8_t> Data;
    bool Key = false;
};

// An open encoder. It belongs to one thread (the stream loop) and has no lock
// of its own. After Close every encode and SetBitrate fails with
// "кодировщик уже закрыт".
class Encoder {
  public:
    virtual ~Encoder() = default;
    // Releases the encoder; a second call does nothing.
    virtual void Close() = 0;
    // Encodes H rows of W BGRA pixels, rows stride bytes apart (stride >= 4·W,
    // at least H·stride bytes).
    virtual base::Result<EncodedFrame> EncodeBGRA(std::span<const std::uint8_t> pixels,
                                                  int stride) = 0;
    // Encodes a packed NV12 picture: W·H luma bytes, then H/2 rows of W
    // interleaved Cb, Cr bytes (at least W·H·3/2 bytes).
    virtual base::Result<EncodedFrame> EncodeNV12(std::span<const std::uint8_t> pixels) = 0;
    // Makes the next picture a key frame.
    virtual void ForceKey() = 0;
    // Changes the average bit rate from the next picture on; bps must be > 0.
    // On failure the rate stays as it was.
    virtual base::Status SetBitrate(int bps) = 0;
    // How long the last encode call waited for encoding hardware; work done on
    // the calling thread is not waiting.
    virtual std::chrono::nanoseconds Waited() const = 0;
};

// Offered by encoders that take the capture's own picture surface without a
// copy; the stream loop asks for it with dynamic_cast.
class SurfaceEncoder {
  public:
    virtual ~SurfaceEncoder() = default;
    // Encodes the native surface a capture frame carries (CaptureFrame::Surface).
    virtual base::Result<EncodedFrame> EncodeSurface(const void* surface) = 0;
};

// Opens an encoder for pictures of c.W × c.H. Errors: those of withDefaults,
// or the codec library's refusal; the stream then sends JPEG.
base::Result<std::unique_ptr<Encoder>> NewEncoder(const EncoderConfig& c);

}  // namespace vcodec
