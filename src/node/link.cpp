/*
 * Opens an encrypted connection to a host, directly when the route has an address and through the
 * relay otherwise. Open dials, runs the client handshake over the raw stream and wraps both in a
 * LinkConn, which sends data through the secure layer but deadlines and closing to the raw one.
 * One stop token covers all the stages, so a stop ends whichever wait is under way.
 */
#include "node/link.h"

#include "base/format.h"
#include "proto/listen.h"

namespace node {

namespace {

// Tagged kClosed so that callers can tell a deliberate stop from a network failure.
base::Error Cancelled() {
    return base::Error("отменено").WithTag(base::kClosed);
}

}  // namespace

// From here on a stop closes the raw connection, which also ends a Read or Write waiting in the
// secure layer.
LinkConn::LinkConn(std::unique_ptr<base::Conn> raw, std::unique_ptr<proto::SecureConn> secure,
                   bool relayed, std::stop_token stop)
    : raw_(std::move(raw)),
      secure_(std::move(secure)),
      relayed_(relayed),
      onStop_(std::move(stop), [this] { raw_->Close(); }) {}

base::Result<std::size_t> LinkConn::Read(std::span<std::uint8_t> buf) {
    return secure_->Read(buf);
}
base::Status LinkConn::Write(std::span<const std::uint8_t> buf) {
    return secure_->Write(buf);
}
void LinkConn::Close() {
    raw_->Close();
}
void LinkConn::SetReadDeadline(base::Deadline d) {
    raw_->SetReadDeadline(d);
}
void LinkConn::SetWriteDeadline(base::Deadline d) {
    raw_->SetWriteDeadline(d);
}
std::string LinkConn::RemoteAddr() const {
    return raw_->RemoteAddr();
}
std::string LinkConn::LocalAddr() const {
    return raw_->LocalAddr();
}
base::TcpConn* LinkConn::TCP() {
    return raw_->TCP();
}

base::Result<std::unique_ptr<LinkConn>> Link::Open(const Route& route, std::string_view channel,
                                                   std::string_view password) {
    const std::stop_token stop = stop_.get_token();
    if (stop.stop_requested()) return base::Fail(Cancelled());

    const bool relayed = route.Addr.empty();
    std::unique_ptr<base::Conn> raw;
    if (relayed) {
        auto conn = RelayDial(route.Relay, route.ID, route.Num, channel, times_.Relay, stop);
        // A stop makes the dial fail too, so the token is asked first and the caller sees the
        // cancellation, not its side effect.
        if (!conn) return base::Fail(stop.stop_requested() ? Cancelled() : conn.error());
        raw = std::move(*conn);
    } else {
        auto conn = base::Dial("tcp", route.Addr, times_.Dial, stop);
        if (!conn) {
            if (stop.stop_requested()) return base::Fail(Cancelled());
            return base::Fail(base::Errorf("компьютер недоступен: %w", conn.error()));
        }
        proto::TuneTCP(**conn);
        raw = std::move(*conn);
    }

    // The callback in this block holds raw by reference, so it must be gone before raw is moved
    // into the LinkConn. Its destructor waits for a call already running on another thread.
    std::unique_ptr<proto::SecureConn> secure;
    {
        // Stop closes the connection, which ends the handshake's wait.
        std::stop_callback closer(stop, [&raw] { raw->Close(); });
        auto shaken =
            proto::ClientHandshakeVia(*raw, route.ID, password, relayed, times_.Handshake);
        if (!shaken) {
            raw->Close();
            return base::Fail(stop.stop_requested() ? Cancelled() : shaken.error());
        }
        secure = std::move(*shaken);
    }
    // A stop that falls between the two callbacks is not lost: a std::stop_callback made after the
    // request runs at once, inside this constructor.
    auto link = std::make_unique<LinkConn>(std::move(raw), std::move(secure), relayed, stop);
    // A stop that came after the handshake has closed the stream already.
    if (stop.stop_requested()) return base::Fail(Cancelled());
    return link;
}

}  // namespace node
