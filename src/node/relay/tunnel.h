// One connection the relay opened for a service (a tunnel).
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/net.h"
#include "node/service.h"

namespace node {

class relayControl;

// Behaves as the TCP connection beneath it (every member is forwarded) and
// remembers the relay's session text, so that a failed password on it can be
// reported to the relay once. Reading, writing and closing follow
// base::Conn's thread rules.
class TunnelConn final : public base::ForwardConn, public HandshakeWitness {
  public:
    // relay may be null (nowhere to report to).
    TunnelConn(std::shared_ptr<base::TcpConn> tcp, std::string session,
               std::shared_ptr<relayControl> relay);

    const std::string& Session() const { return session_; }

    // Sends "authfail" for this tunnel on the relay's control connection; only
    // the first call on a tunnel does anything. A failed send is logged.
    void ReportAuthFail();
    // A failed or missing password proof is reported as ReportAuthFail does.
    void HandshakeFailed(const base::Error& err) override;

  private:
    std::string session_;
    std::shared_ptr<relayControl> relay_;
    std::atomic<bool> reported_{false};
};

}  // namespace node
