// This computer's platform: the X11 display, input and capture back-ends
// (host, grab), power through logind and systemd (host), sound through
// PulseAudio (sound) and H.264 through libavcodec (vcodec). The clipboard is
// Qt's and comes from the Qt side (platform/qt/desktop.h), so that this
// library stays free of Qt.
#pragma once

#include <functional>
#include <memory>

#include "node/platform/platform.h"

namespace platform {

// Opens the clipboard back-end; may give null (no clipboard to be had).
using BoardOpener = std::function<std::shared_ptr<node::Board>(base::MainThread& main)>;

class X11Platform final : public node::Platform {
  public:
    // openBoard: the clipboard back-end; empty: this platform offers none.
    explicit X11Platform(BoardOpener openBoard = {});

    base::Result<std::unique_ptr<node::Display>> OpenDisplay(
        const node::DisplayReach& reach) override;
    base::Result<std::unique_ptr<node::Input>> OpenInput() override;
    std::unique_ptr<node::Power> OpenPower() override;
    base::Result<std::unique_ptr<node::Capturer>> OpenCapture(
        const node::CaptureOptions& o) override;
    base::Result<std::unique_ptr<node::Encoder>> OpenEncoder(const node::EncoderConfig& c) override;
    std::shared_ptr<node::Board> OpenBoard(base::MainThread& main) override;
    base::Result<std::unique_ptr<node::SoundCapture>> OpenSoundCapture() override;
    std::unique_ptr<node::Mixer> OpenMixer() override;
    base::Result<std::unique_ptr<node::AudioPlayer>> OpenPlayer(node::AudioFormat format,
                                                                int slots) override;
    // The X server offers no way to hide the screen from the person at it:
    // always an error.
    base::Status Blank(bool on) override;
    node::DisplayLook ProbeDisplay(const node::DisplayProbe& how) override;
    node::DisplayReach ReachDisplay(std::chrono::milliseconds limit) override;
    std::string ShutdownReport(std::chrono::milliseconds limit) override;

  private:
    BoardOpener openBoard_;
};

}  // namespace platform
