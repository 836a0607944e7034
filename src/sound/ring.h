// The capture's ring of float samples between the server's deliveries and
// the reader: 250 ms that overwrite their oldest frames when nobody reads,
// counting what they overwrite. All members lock; any thread may call.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sound {

class CaptureRing {
  public:
    // capacity in frames (rate / 4 for 250 ms).
    explicit CaptureRing(std::size_t capacity) : capacity_(capacity) {}

    // Appends frames of channels interleaved samples (1..8; more are cut to
    // the first 8). A change of channel count discards what is buffered
    // without counting it; a full ring drops its oldest frame per new one.
    void Write(std::span<const float> samples, int channels);

    // Copies as many whole frames as fit into dst and returns the samples
    // copied; channels gets the buffered channel count (0 before the first
    // delivery). 0 when nothing is buffered; nullopt when nothing is
    // buffered and the ring was stopped.
    std::optional<std::size_t> Read(std::span<float> dst, int& channels);

    // Frames overwritten since the last call.
    std::int64_t TakeDropped();

    // Marks the end of deliveries; the first text given is kept.
    void Stop(const std::string& why);
    std::string StopText() const;

  private:
    mutable std::mutex mu_;
    const std::size_t capacity_;
    std::vector<float> samples_;
    int channels_ = 0;
    std::size_t read_ = 0;
    std::size_t count_ = 0;
    std::int64_t dropped_ = 0;
    bool stopped_ = false;
    std::string why_;
};

// Float samples of in channels to signed 16-bit little-endian PCM of out
// channels: output channel o averages input channels o mod in, o mod in +
// out, ...; mono goes to both sides of stereo. Values are scaled by 32767,
// truncated toward zero and clamped. A trailing partial frame is dropped;
// in or out below 1 gives nothing.
std::vector<std::uint8_t> pcm16(std::span<const float> samples, int in, int out);

}  // namespace sound
