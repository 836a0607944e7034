// The host's control session with the relay.
//
// The relay server gives a registered host a nine-digit number, tells it when
// a viewer wants one of its services, and joins the viewer's connection to a
// connection the host opens back (a tunnel).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/done.h"
#include "base/error.h"
#include "base/json.h"
#include "base/net.h"
#include "node/hostenv.h"
#include "node/relay/control.h"
#include "node/relay/tunnel.h"
#include "node/relay/wire.h"
#include "node/tasks.h"

namespace node {

// Waiting times of the relay client. The defaults are the ones to run with;
// tests shorten them.
struct RelayTimes {
    using Dur = std::chrono::nanoseconds;
    using S = std::chrono::seconds;

    Dur Dial = S(10);         // connect time-out, control and tunnels
    Dur Reply = S(15);        // each registration reply
    Dur KeepAlive = S(30);    // keep-alive period
    Dur Silence = S(180);     // no line from the relay for this long ends the session
    Dur Write = S(10);        // write deadline on the control connection
    Dur Backoff = S(3);       // first pause after a failed session
    Dur DoubleBelow = S(60);  // the pause doubles while below this
    Dur LongSession = S(60);  // a session longer than this resets the pause
    Dur NoAddress = S(10);    // pause while no relay is known
    Dur NoPassword = S(30);   // pause while no password is stored
    Dur NoIdentity = S(5);    // pause while the identity is missing
};

// The host's relay client: registers with the relay, keeps the registration
// alive, and hands every relayed connection to Tunnel. It reads the relay's
// address, the password, the name and the identity from env at each
// session, and stores the number the relay gives there.
//
// Loop runs on one thread (the caller's, or the one Start makes); the session
// adds a keep-alive thread, and each tunnel runs its service on a thread of
// its own. Stop (also run by the destructor) ends the loop, closes the open
// tunnels and joins every thread the relay started.
class Relay {
  public:
    // Receives each relayed connection with its channel name and serves it on
    // the calling thread; the service owns the connection.
    using TunnelFunc = std::function<void(const std::string& service, std::unique_ptr<TunnelConn>)>;

    explicit Relay(HostEnv& env, TunnelFunc tunnel = {}, RelayTimes times = {});
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // Keeps the control session up until Stop.
    void Loop();
    // Runs Loop on a thread the relay owns.
    void Start();
    // Ends the loop and every tunnel, and joins their threads. A dial in
    // progress finishes first (at most the dial time-out). Not to be called
    // from a tunnel's service, whose thread it joins.
    void Stop();

    // One control session with the relay at addr, from dialling until the
    // connection fails; returns only with the error that ended it.
    base::Error Session(const std::string& addr);

    // Writes one line on the control connection; fails when there is none.
    base::Status tell(const base::Json& msg);

  private:
    void openTunnel(const std::string& addr, const relayCommand& cmd);
    void startTunnel(const std::string& addr, const relayCommand& cmd);
    void keepAlive(const base::Done& sessionDone);
    // Tracks the connection of a session or tunnel so Stop can close it;
    // false (and the connection closed) once Stop has run.
    bool track(const std::shared_ptr<base::TcpConn>& conn);

    HostEnv& env_;
    TunnelFunc tunnel_;
    RelayTimes times_;
    std::shared_ptr<relayControl> control_;
    base::Done stop_;

    std::mutex mu_;  // guards the members below
    bool stopped_ = false;
    std::vector<std::weak_ptr<base::TcpConn>> open_;
    std::thread loop_;
    TaskGroup tunnels_;  // joined by Stop, outside mu_
};

}  // namespace node
