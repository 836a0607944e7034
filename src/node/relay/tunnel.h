// One connection the relay opened for a service (a tunnel).
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "base/net.h"
#include "node/service.h"

namespace node {

class relayControl;

// Behaves as the TCP connection beneath it and remembers the relay's session
// text, so that a failed password on it can be reported to the relay once.
// Reading, writing and closing follow base::Conn's thread rules.
class TunnelConn final : public base::Conn, public HandshakeWitness {
  public:
    // relay may be null (nowhere to report to).
    TunnelConn(std::shared_ptr<base::TcpConn> tcp, std::string session,
               std::shared_ptr<relayControl> relay);

    base::Result<std::size_t> Read(std::span<std::uint8_t> buf) override;
    base::Status Write(std::span<const std::uint8_t> buf) override;
    void Close() override;
    void SetReadDeadline(base::Deadline d) override;
    void SetWriteDeadline(base::Deadline d) override;
    std::string RemoteAddr() const override;
    std::string LocalAddr() const override;
    base::TcpConn* TCP() override { return tcp_.get(); }

    const std::string& Session() const { return session_; }

    // Sends "authfail" for this tunnel on the relay's control connection; only
    // the first call on a tunnel does anything. A failed send is logged.
    void ReportAuthFail();
    // A failed or missing password proof is reported as ReportAuthFail does.
    void HandshakeFailed(const base::Error& err) override;

  private:
    std::shared_ptr<base::TcpConn> tcp_;
    std::string session_;
    std::shared_ptr<relayControl> relay_;
    std::atomic<bool> reported_{false};
};

}  // namespace node
