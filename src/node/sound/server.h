// The sound service: the host's end of the sound protocol (proto.h). It
// accepts viewers on TCP port 8892 (and relayed "audio" tunnels through
// ServeConn), runs the handshake, opens a capture, plans the stream for
// where the viewer is, sends the header and streams until either side
// ends. Only one capture runs per process, so while one viewer listens,
// others are refused with the capture's words.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "base/net.h"
#include "node/hostenv.h"
#include "node/service.h"
#include "node/services.h"
#include "node/sound/device.h"
#include "node/sound/engine.h"

namespace node {

// Waiting times of the service; tests shorten them.
struct AudioServiceTimes {
    std::chrono::nanoseconds Header = std::chrono::seconds(5);         // header write
    std::chrono::nanoseconds Hello = std::chrono::milliseconds(1500);  // hello read
    std::chrono::nanoseconds Drain = std::chrono::milliseconds(300);   // after a refusal
    AudioTimes Stream;
};

// The most bytes of the hello line read.
inline constexpr std::size_t kMaxAudioHello = 512;

// Whether the viewer's hello (read within limit, at most 512 bytes up to a
// line feed) lists "adpcm" exactly.
bool listenerKnowsADPCM(base::Conn& conn,
                        std::chrono::nanoseconds limit = std::chrono::milliseconds(1500));

// Reads and discards what the viewer sent, for at most limit, so that its
// unread hello leaves the connection before it closes.
void drainBeforeClose(base::Conn& conn,
                      std::chrono::nanoseconds limit = std::chrono::milliseconds(300));

// One per host process, on the host's context env (which must outlive it).
// Set Open before serving. The entry points may run on any threads; Stop
// makes them all return (the destructor runs it).
class Audio {
  public:
    explicit Audio(HostEnv& env);
    Audio(const Audio&) = delete;
    Audio& operator=(const Audio&) = delete;
    ~Audio() { Stop(); }

    HostEnv& Env;
    // Opens the system's sound capture; host mode sets it.
    OpenCaptureFunc Open;
    AudioServiceTimes Times;

    Service& Shell() { return svc_; }
    base::Status ListenAndServe(std::string_view address = ListenAddr(HostService::Audio)) {
        return svc_.ListenAndServe(address);
    }
    void Stop() { svc_.Stop(); }

  private:
    base::Result<std::unique_ptr<SoundCapture>> open();
    // The protocol from the hello to the end of streaming over a secure
    // connection; does not close it.
    base::Status stream(base::Conn& conn, bool relayed);

    // Last: destroyed (and so stopped) before what its sessions use.
    Service svc_;
};

}  // namespace node
