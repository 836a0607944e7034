#include "platform/x11platform.h"

#include "grab/capturer.h"
#include "host/logindpower.h"
#include "host/reopeninput.h"
#include "host/x11display.h"
#include "platform/displayprobe.h"
#include "sound/capture.h"
#include "sound/mixer.h"
#include "sound/player.h"
#include "vcodec/encoder.h"

namespace platform {

X11Platform::X11Platform(BoardOpener openBoard) : openBoard_(std::move(openBoard)) {
    // Players may still be closed as the process ends: the sound server's
    // machinery, kept to the process's end, is made before anything that
    // holds one.
    sound::EnsureServerLoop();
}

base::Result<std::unique_ptr<node::Display>> X11Platform::OpenDisplay(
    const node::DisplayReach& reach) {
    // Without DISPLAY nothing waits: Xlib fails at once, in its own words.
    if (!reach.Open() && reach.Said != node::DisplayReach::State::kUnset) {
        return base::Fail(base::Error(platform::Unreached(reach)));
    }
    auto d = host::X11Display::Open();
    if (!d) return base::Fail(d.error());
    return std::unique_ptr<node::Display>(std::move(*d));
}

base::Result<std::unique_ptr<node::Input>> X11Platform::OpenInput() {
    // Input outlives a restart of the X server, as the display and the
    // captures do.
    auto in = host::ReopeningInput::Open({});
    if (!in) return base::Fail(in.error());
    return std::unique_ptr<node::Input>(std::move(*in));
}

std::unique_ptr<node::Power> X11Platform::OpenPower() {
    return std::make_unique<host::LogindPower>();
}

base::Result<std::unique_ptr<node::Capturer>> X11Platform::OpenCapture(
    const node::CaptureOptions& o) {
    return grab::Open(o);
}

base::Result<std::unique_ptr<node::Encoder>> X11Platform::OpenEncoder(
    const node::EncoderConfig& c) {
    return vcodec::NewEncoder(c);
}

std::shared_ptr<node::Board> X11Platform::OpenBoard(base::MainThread& main) {
    return openBoard_ ? openBoard_(main) : nullptr;
}

base::Result<std::unique_ptr<node::SoundCapture>> X11Platform::OpenSoundCapture() {
    return sound::OpenCapture();
}

std::unique_ptr<node::Mixer> X11Platform::OpenMixer() {
    return std::make_unique<sound::PulseMixer>();
}

base::Result<std::unique_ptr<node::AudioPlayer>> X11Platform::OpenPlayer(node::AudioFormat format,
                                                                         int slots) {
    return sound::OpenPlayer(format, slots);
}

base::Status X11Platform::Blank(bool) {
    return base::Fail(base::Error(
        "на этом компьютере затемнения нет: система не даёт спрятать экран от того, кто сидит "
        "рядом"));
}

node::DisplayLook X11Platform::ProbeDisplay(const node::DisplayProbe& how) {
    return platform::ProbeDisplay(how);
}

node::DisplayReach X11Platform::ReachDisplay(std::chrono::milliseconds limit) {
    return platform::ReachDisplay(limit);
}

std::string X11Platform::ShutdownReport(std::chrono::milliseconds limit) {
    host::LogindPower::Options opts;
    opts.QueryLimit = limit;
    return host::LogindPower(opts).ShutdownReport();
}

}  // namespace platform
