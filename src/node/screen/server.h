// The screen service: the host's listener for screen connections (TCP 8890,
// and relay tunnels of the channel "screen"). Each connection gets the secure
// handshake and then one picture stream: the viewer's wishes are read and
// limited, the capture opened, the header sent, and the stream loop run until
// the first error.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/linereader.h"
#include "base/net.h"
#include "node/displayctl.h"
#include "node/hostenv.h"
#include "node/screen/ackflow.h"
#include "node/screen/framesource.h"
#include "node/screen/streamloop.h"
#include "node/service.h"
#include "node/services.h"

namespace node {

struct streamPlan;

// Every stream costs the host a thread, a capture view and encoding time, so
// a host serves this many at once whoever asks.
inline constexpr int kMaxStreams = 32;

// One per host process, on the host's context env (which must outlive it)
// and the service shell (service.h). Fill the fields before serving. Serve,
// ListenAndServe and ServeConn may run on any threads; Stop makes them all
// return, and must have run before the service is destroyed (the destructor
// runs it).
class ScreenService {
  public:
    explicit ScreenService(HostEnv& env);
    ScreenService(const ScreenService&) = delete;
    ScreenService& operator=(const ScreenService&) = delete;
    ~ScreenService() { Stop(); }

    HostEnv& Env;
    // Monitors, cursor, lock state, keep-awake and wake. Required.
    std::shared_ptr<node::Display> Display;
    // Opens captures. Required.
    CaptureOpener Open;
    // Opens H.264 encoders; absent, every stream sends JPEG.
    EncoderOpener OpenEncoder;
    // The pointer position in global points; absent means the display's
    // cursor position.
    std::function<node::Point()> Pointer;

    ScreenTimes Times;
    // Streams served at once; a request beyond them is refused.
    int MaxStreams = kMaxStreams;

    // The service shell, for dispatchers that hold services by channel.
    Service& Shell() { return svc_; }

    // Listens on address (TCP over IPv4) and serves, through the shell.
    base::Status ListenAndServe(std::string_view address = ListenAddr(HostService::Screen)) {
        return svc_.ListenAndServe(address);
    }

    // Closes the listener and every connection, ends every stream and joins
    // the service's threads. Calls that start afterwards return at once.
    void Stop() { svc_.Stop(); }

  private:
    // The shell's session: the stream and its closing log line.
    base::Status session(base::Conn& conn, bool relayed);
    base::Status stream(base::Conn& conn, bool relayed);
    // Reads the viewer's request, settles the stream's settings within the
    // limits, opens the capture and sends the header.
    base::Result<streamPlan> negotiate(base::Conn& conn, bool relayed, base::LineReader& reader);
    // Runs the negotiated stream until its first error.
    base::Status run(base::Conn& conn, base::LineReader& reader, streamPlan& plan);
    base::Result<std::unique_ptr<node::Capturer>> open(const node::CaptureOptions& o) const;
    std::optional<node::Point> pointerNow() const;

    std::atomic<int> streams_{0};  // streams past their request line
    // Last: destroyed (and so stopped) before what its sessions use.
    Service svc_;
};

}  // namespace node
