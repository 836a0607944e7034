#include "node/relay/tunnel.h"

#include "base/log.h"
#include "node/relay/control.h"
#include "node/relay/wire.h"
#include "proto/refusal.h"

namespace node {

TunnelConn::TunnelConn(std::shared_ptr<base::TcpConn> tcp, std::string session,
                       std::shared_ptr<relayControl> relay)
    : ForwardConn(std::move(tcp)), session_(std::move(session)), relay_(std::move(relay)) {}

void TunnelConn::HandshakeFailed(const base::Error& err) {
    const proto::Code code = proto::CodeOf(err);
    if (code == "no-proof" || code == "bad-password") ReportAuthFail();
}

void TunnelConn::ReportAuthFail() {
    if (!relay_) return;
    bool expected = false;
    // One report per tunnel even when several checks fail at once; a report
    // that could not be sent is not tried again.
    if (!reported_.compare_exchange_strong(expected, true)) return;
    if (auto s = relay_->tell(ToJson(relayAuthFail{.Session = session_})); !s) {
        base::Logf("Посредник: о неверном пароле по сеансу %s не доложить: %v", session_,
                   s.error());
    }
}

}  // namespace node
