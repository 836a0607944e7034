// What the sound service and the sound receiver need of the platform: a
// capture of the system's sound, a player, and the sound formats. The
// back-ends (src/sound) implement these; app hands them in.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "base/error.h"

namespace node {

// Samples per second per channel, channels, bits per sample.
struct AudioFormat {
    int Rate = 0;
    int Channels = 0;
    int Bits = 0;

    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};

// Kinds of capture and playback failure that callers tell apart; each error
// of such a kind carries the tag (also through wrapping) and the text below.
inline constexpr base::ErrorTag kSoundNoPermission{"sound-no-permission"};
inline constexpr base::ErrorTag kSoundNoDisplay{"sound-no-display"};
inline constexpr base::ErrorTag kSoundUnsupported{"sound-unsupported"};
inline constexpr base::ErrorTag kSoundNoOutput{"sound-no-output"};

inline base::Error ErrSoundNoPermissionForTests() {
    return base::Error("нет разрешения на запись экрана").WithTag(kSoundNoPermission);
}
inline base::Error ErrSoundNoDisplayForTests() {
    return base::Error("система не показала ни одного экрана для записи").WithTag(kSoundNoDisplay);
}
inline base::Error ErrSoundUnsupported() {
    return base::Error("захват звука на этой системе не поддерживается").WithTag(kSoundUnsupported);
}
inline base::Error ErrSoundNoOutput() {
    return base::Error("в системе нет устройства вывода звука").WithTag(kSoundNoOutput);
}

// A running capture of the system's sound. Read and Close may be called from
// different threads; Close is safe more than once.
class SoundCapture {
  public:
    virtual ~SoundCapture() = default;
    virtual void Close() = 0;
    // The format of what Read returns.
    virtual AudioFormat Format() const = 0;
    // How often the caller is to call Read.
    virtual std::chrono::nanoseconds Interval() const = 0;
    // The sound buffered since the last call (interleaved signed 16-bit
    // little-endian), possibly none; an error once the capture has ended.
    virtual base::Result<std::vector<std::uint8_t>> Read() = 0;
};

// Opens a capture, or says why it cannot.
using OpenCaptureFunc = std::function<base::Result<std::unique_ptr<SoundCapture>>()>;

// A player of interleaved signed 16-bit little-endian PCM in the format it
// was opened with. Play never waits: what does not fit is dropped. Play,
// SetVolume and Close may come from any thread; after Close they do nothing.
class AudioPlayer {
  public:
    virtual ~AudioPlayer() = default;
    virtual void Close() = 0;
    // Takes what it needs of pcm before it returns.
    virtual void Play(std::span<const std::uint8_t> pcm) = 0;
    // This player's own loudness, 0..100 (clamped).
    virtual void SetVolume(int level) = 0;
};

// Opens a player for a format with a number of buffer slots.
using OpenPlayerFunc =
    std::function<base::Result<std::unique_ptr<AudioPlayer>>(AudioFormat format, int slots)>;

}  // namespace node
