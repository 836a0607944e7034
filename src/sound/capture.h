// The host's system sound: a record stream on the default sink's monitor,
// float32 48000 Hz stereo in fragments of at most 10 ms, kept in a 250 ms
// ring and read as signed 16-bit stereo every 20 ms. One capture at a time
// per process. The monitor carries everything the sink plays, this
// process's own playback included.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"
#include "node/sound/device.h"

namespace sound {

// How long opening waits for the sound server; tests shorten them.
struct CaptureWaits {
    std::chrono::nanoseconds Server = std::chrono::seconds(10);  // its answer to the connections
    std::chrono::nanoseconds Stream = std::chrono::seconds(10);  // the record stream's start
};

// Opens the capture. Fails with "захват звука уже идёт" while another one
// is open; without a sound server with node::ErrSoundUnsupported (the
// server's absence as its cause and in its message, for the host's log);
// with "система не ответила, что можно записывать" when the server does not
// answer within the first wait and "захват звука не запустился за десять
// секунд" when the stream does not start within the second; with the
// server's text when it refuses the stream. When the default sink changes,
// the capture ends after its buffered sound with "устройство вывода
// сменилось", so that a new one follows the new sink.
base::Result<std::unique_ptr<node::SoundCapture>> OpenCapture(CaptureWaits waits = {});

}  // namespace sound
