// A private PulseAudio daemon for one test: its own folder as HOME and
// XDG_RUNTIME_DIR, a native socket without authentication, a 48000 Hz null
// sink "N" (the default sink) and module-always-sink. Killed and reaped in
// the destructor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/tempdir.h"

namespace testing_support {

class PulseDaemon {
  public:
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    // The daemon answers (pactl info).
    bool Ok() const { return ok_; }
    // "unix:<folder>/native": the value of PULSE_SERVER for its clients.
    std::string Server() const { return "unix:" + dir_.path() + "/native"; }
    const std::string& Dir() const { return dir_.path(); }

    // Runs pactl against this daemon; its output, or nullopt when it failed.
    std::optional<std::string> Pactl(const std::vector<std::string>& args) const;

    // Ends the daemon now (the destructor does nothing more).
    void Stop();

  private:
    TempDir dir_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// Interleaved signed 16-bit little-endian PCM of a sine: frames frames of
// channels channels at rate, amplitude amp (0..1), starting at frame start.
std::vector<std::uint8_t> ToneS16(int frames, int channels, int rate, double hz, double amp,
                                  long start = 0);

// The power of frequency hz in the first channel of interleaved s16le PCM
// (Goertzel over 20 ms blocks), relative to the signal's whole power,
// averaged over the blocks: near 1 for a pure tone of that frequency, near 0
// without it; silent blocks count 0.
double ToneShare(const std::vector<std::uint8_t>& pcm, int channels, int rate, double hz);

}  // namespace testing_support
