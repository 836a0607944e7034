// The screen service: the host's listener for screen connections (TCP 8890,
// and relay tunnels of the channel "screen"). Each connection gets the secure
// handshake and then one picture stream: the viewer's wishes are read and
// limited, the capture opened, the header sent, and the stream loop run until
// the first error.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

#include "base/done.h"
#include "base/error.h"
#include "base/net.h"
#include "grab/capturer.h"
#include "host/display.h"
#include "node/hostenv.h"
#include "node/screen/ackflow.h"
#include "node/screen/streamloop.h"
#include "node/tasks.h"

namespace node {

// One per host process, on the host's context env (which must outlive it).
// Fill the fields before serving. Serve, ListenAndServe
// and ServeConn may run on any threads; Stop makes them all return, and must
// have run before the service is destroyed (the destructor runs it).
class Screen {
  public:
    explicit Screen(HostEnv& env) : Env(env) {}
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    ~Screen() { Stop(); }

    HostEnv& Env;
    // Monitors, cursor, lock state, keep-awake and wake. Required.
    std::shared_ptr<host::Display> Display;
    // Opens captures; absent means grab::Open.
    CaptureOpener Open;
    // The pointer position in global points; absent means the display's
    // cursor position.
    std::function<host::Point()> Pointer;

    ScreenTimes Times;

    // Listens on address (TCP over IPv4) with the retrying listener and serves
    // until the listener is closed.
    base::Status ListenAndServe(std::string_view address = ":8890");
    // Accepts until the listener fails, each connection on a thread of the
    // service's own. No error once the listener was closed (by Stop); any
    // other accept failure is returned at once. Closes the listener.
    base::Status Serve(std::unique_ptr<base::TcpListener> listener);
    // One connection, on the calling thread, from the handshake to the end of
    // its stream; relayed for relay tunnels. Closes conn.
    base::Status ServeConn(base::Conn& conn, bool relayed);
    // One stream over an established (secure) connection: set-up, then the
    // loop until the first error.
    base::Status Stream(base::Conn& conn, bool relayed);

    // Closes the listener and every connection, ends every stream and joins
    // the service's threads. Calls that start afterwards return at once.
    void Stop();

  private:
    base::Status stream(base::Conn& conn, bool relayed);
    base::Result<std::unique_ptr<grab::Capturer>> open(const grab::Options& o) const;
    std::optional<host::Point> pointerNow() const;

    // Track what Stop must close or cancel; enter and watch answer false
    // once Stop has run.
    bool enter(base::Conn& c);
    void leave(base::Conn& c);
    bool watch(AckFlow& flow);
    void unwatch(AckFlow& flow);

    base::Done stop_;
    std::mutex mu_;                 // guards the members below
    std::condition_variable idle_;  // a connection or stream ended
    bool stopping_ = false;
    base::TcpListener* listener_ = nullptr;
    std::multiset<base::Conn*> conns_;
    std::multiset<AckFlow*> flows_;
    TaskGroup tasks_;
};

}  // namespace node
