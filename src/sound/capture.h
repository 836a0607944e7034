// The host's system sound: a record stream on the default sink's monitor,
// float32 48000 Hz stereo in fragments of at most 10 ms, kept in a 250 ms
// ring and read as signed 16-bit stereo every 20 ms. One capture at a time
// per process. The monitor carries everything the sink plays, this
// process's own playback included.
#pragma once

#include <memory>

#include "base/error.h"
#include "node/sound/device.h"

namespace sound {

// Opens the capture. Fails with "захват звука уже идёт" while another one
// is open, "звуковой сервер PulseAudio недоступен: ..." without a server,
// or the server's text when the stream does not start. When the default
// sink changes, the capture ends after its buffered sound with "устройство
// вывода сменилось", so that a new one follows the new sink.
base::Result<std::unique_ptr<node::SoundCapture>> OpenCapture();

}  // namespace sound
