// The one seam between the program and the system it runs on: an opener for
// each back-end the services and windows drive, and one look at the display.
// app builds the platform once (src/platform has the Linux/X11 one) and hands
// it to host mode, the self-test and the permission rows; node declares it
// beside the interfaces it opens and links no back-end itself.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/mainthread.h"
#include "node/clip/board.h"
#include "node/cmd/inputctl.h"
#include "node/cmd/powerctl.h"
#include "node/cmd/volumectl.h"
#include "node/displayctl.h"
#include "node/platform/displaylook.h"
#include "node/screen/framesource.h"
#include "node/screen/videoencoder.h"
#include "node/sound/device.h"

namespace node {

// Every call may come from any thread; the platform must outlive whatever it
// opened.
class Platform {
  public:
    virtual ~Platform() = default;

    // The displays, cursor and lock state of the display named by DISPLAY,
    // which reach (ReachDisplay, asked just before) found open: one it found
    // silent or refusing is not handed to Xlib, which would wait for it with
    // no limit or print the refusal itself; the error says why.
    virtual base::Result<std::unique_ptr<Display>> OpenDisplay(const DisplayReach& reach) = 0;
    // Injected mouse and keyboard on that display.
    virtual base::Result<std::unique_ptr<Input>> OpenInput() = 0;
    // Locking, sleep, restart and shutdown of this machine.
    virtual std::unique_ptr<Power> OpenPower() = 0;
    // One capture of one monitor (the screen service shares them).
    virtual base::Result<std::unique_ptr<Capturer>> OpenCapture(const CaptureOptions& o) = 0;
    // An H.264 encoder for a screen stream.
    virtual base::Result<std::unique_ptr<Encoder>> OpenEncoder(const EncoderConfig& c) = 0;
    // The system clipboard; null when this platform has none to offer (no
    // clipboard back-end, or none could be had). Once per process: host mode
    // and the windows share it. main is the window thread, where a clipboard
    // back-end that needs one lives.
    virtual std::shared_ptr<Board> OpenBoard(base::MainThread& main) = 0;
    // The system sound as the sound service sends it.
    virtual base::Result<std::unique_ptr<SoundCapture>> OpenSoundCapture() = 0;
    // The output volume and mute.
    virtual std::unique_ptr<Mixer> OpenMixer() = 0;
    // A playback stream for sound from the other computer.
    virtual base::Result<std::unique_ptr<AudioPlayer>> OpenPlayer(AudioFormat format,
                                                                  int slots) = 0;

    // Hides the screen from the person at it, or shows it again.
    virtual base::Status Blank(bool on) = 0;
    // One look at the display, for the self-test and the permission rows.
    virtual DisplayLook ProbeDisplay(const DisplayProbe& how) = 0;
    // Whether the display DISPLAY names lets this program in, decided within
    // limit: every opening of the display at start asks here first.
    virtual DisplayReach ReachDisplay(std::chrono::milliseconds limit) = 0;
    // One line for the self-test's report: whether a remote shutdown would
    // be allowed, asked within limit; shuts nothing down.
    virtual std::string ShutdownReport(std::chrono::milliseconds limit) = 0;
};

}  // namespace node
