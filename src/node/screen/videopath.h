// The H.264 side of one screen stream: whether an "auto" stream moves from
// JPEG to H.264 and back, the bit rate of an open encoder, encoding one frame,
// and the capture's pixel layout that goes with the encoder. Used only by the
// stream's own thread; nothing is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "node/screen/codecpick.h"
#include "node/screen/congestion.h"
#include "node/screen/framesource.h"
#include "node/screen/refine.h"
#include "node/screen/videoencoder.h"

namespace node {

// The longest time between key frames of a stream's encoder.
inline constexpr std::chrono::nanoseconds kStreamKeyEvery = std::chrono::seconds(10);

// The configuration every encoder of a stream gets.
node::EncoderConfig streamEncoderConfig(int w, int h, int fps, std::int64_t bitrate);

// The bit rate for a path whose capacity is known: at most nine tenths of
// it, yet never below 200,000 on its account. No capacity (0): rate itself.
std::int64_t capToCapacity(std::int64_t rate, std::int64_t capacityBits);

// The capture layout for an encoder (or none) and the surfaces setting: NV12
// only for an encoder that takes picture surfaces.
PixelFormat formatFor(const node::Encoder* enc, bool surfaces);

class videoPath {
  public:
    struct Settings {
        std::string remote;  // for log lines
        int w = 0, h = 0, fps = 15;
        bool lan = false;
        bool autoSwitch = false;  // "auto": moves between JPEG and H.264
    };

    // enc is the encoder set-up kept (a stream that asked for "h264"), or
    // null; bitrate the stream's first H.264 bit rate. Every reference must
    // outlive the path.
    videoPath(Settings s, EncoderOpener open, std::unique_ptr<node::Encoder> enc,
              std::int64_t bitrate, bool surfaces, ScreenLoad& load, ColdStart& cold,
              Congestion& cong, Refiner& refiner);
    ~videoPath() { Close(); }
    videoPath(const videoPath&) = delete;
    videoPath& operator=(const videoPath&) = delete;

    bool Open() const { return enc_ != nullptr; }
    node::Encoder* Encoder() const { return enc_.get(); }
    std::int64_t BitrateForTests() const { return bitrate_; }
    bool Surfaces() const { return surfaces_; }

    enum class Switch { None, ToH264, ToJPEG };
    // The switching decision of one picture cycle of an "auto" stream (does
    // nothing for others); while H.264 is in use, also of the cycles in which
    // no frame came, so that a screen that stops changing leaves it. A switch
    // closes or opens the encoder and moves the capture (may be null) to the
    // matching layout; the caller makes the next picture whole.
    Switch Decide(Capturer* capture);

    // Keeps an open encoder's bit rate near what the stream can carry. Not in
    // the cycle that just switched to H.264.
    void UpdateBitrate();

    struct Encoded {
        std::span<const std::uint8_t> Data;  // the encoder's own bytes; empty: nothing yet
        bool Key = false;
        // The frame was left in a surface the encoder could not take: nothing
        // was encoded, the capture is moving to BGRA, the caller sends a
        // heartbeat.
        bool SurfaceRefused = false;
        std::chrono::nanoseconds Took{0};    // time spent encoding
        std::chrono::nanoseconds Waited{0};  // of it, waiting for the video engine
    };
    // Encodes one frame with the open encoder. Errors end the stream.
    base::Result<Encoded> Encode(const CaptureFrame& f, Capturer* capture);

    // Closes the encoder, if one is open.
    void Close();

  private:
    void layout(Capturer* capture);

    const Settings s_;
    EncoderOpener open_;
    std::unique_ptr<node::Encoder> enc_;
    std::int64_t bitrate_;
    bool surfaces_;
    ScreenLoad& load_;
    ColdStart& cold_;
    Congestion& cong_;
    Refiner& refiner_;
};

}  // namespace node
