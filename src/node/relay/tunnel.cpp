#include "node/relay/tunnel.h"

#include "base/log.h"
#include "node/relay/control.h"
#include "node/relay/wire.h"
#include "proto/refusal.h"

namespace node {

TunnelConn::TunnelConn(std::shared_ptr<base::TcpConn> tcp, std::string session,
                       std::shared_ptr<relayControl> relay)
    : tcp_(std::move(tcp)), session_(std::move(session)), relay_(std::move(relay)) {}

base::Result<std::size_t> TunnelConn::Read(std::span<std::uint8_t> buf) {
    return tcp_->Read(buf);
}

base::Status TunnelConn::Write(std::span<const std::uint8_t> buf) {
    return tcp_->Write(buf);
}

void TunnelConn::Close() {
    tcp_->Close();
}

void TunnelConn::SetReadDeadline(base::Deadline d) {
    tcp_->SetReadDeadline(d);
}

void TunnelConn::SetWriteDeadline(base::Deadline d) {
    tcp_->SetWriteDeadline(d);
}

std::string TunnelConn::RemoteAddr() const {
    return tcp_->RemoteAddr();
}

std::string TunnelConn::LocalAddr() const {
    return tcp_->LocalAddr();
}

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
