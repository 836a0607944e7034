// The H.264 encoder a screen stream uses: pictures in, Annex B access units
// out, every key frame carrying its SPS and PPS so a viewer can start from it.
// Declared here beside the stream loop that uses it; the codec back-end
// (vcodec) implements it and app hands its opener in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "base/error.h"

namespace node {

struct EncoderConfig {
    int W = 0;  // picture size in pixels; both even
    int H = 0;
    int FPS = 0;      // frames per second; <= 0: 30
    int Bitrate = 0;  // average bits per second; <= 0: 4,000,000
    // Longest time between key frames; <= 0: 2 s. Pictures come only when the
    // screen changes, so this is kept by the clock as well as by frame count.
    std::chrono::nanoseconds KeyEvery{0};
};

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

// Opens encoders for pictures of the configured size; an error makes the
// stream send JPEG. app hands in the platform's, tests a fake.
using EncoderOpener = std::function<base::Result<std::unique_ptr<Encoder>>(const EncoderConfig&)>;

}  // namespace node
