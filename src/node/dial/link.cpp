#include "node/dial/link.h"

#include "base/format.h"
#include "proto/listen.h"

namespace node {

namespace {

base::Error Cancelled() {
    return base::Error("отменено").WithTag(base::kClosed);
}

// The connection, tuned, at the first byte of the host's stream. stop ends
// the dial in progress (its error is then Open's after Stop) but never
// touches the connection returned.
base::Result<std::unique_ptr<base::Conn>> DialRoute(const LinkRoute& route, HostService service,
                                                    const LinkTimes& times, std::stop_token stop) {
    if (stop.stop_requested()) return base::Fail(Cancelled());
    base::Result<std::unique_ptr<base::Conn>> raw = base::Fail(Cancelled());
    if (route.Relayed()) {
        raw = RelayDial(route.Relay, route.ID, route.Num, ChannelOf(service), times.Relay, stop);
    } else if (auto conn = base::Dial("tcp", base::JoinHostPort(route.Host, route.Ports[service]),
                                      times.Dial, stop)) {
        proto::TuneTCP(**conn);
        raw = std::unique_ptr<base::Conn>(std::move(*conn));
    } else {
        raw = base::Fail(conn.error());
    }
    if (!raw && stop.stop_requested()) return base::Fail(Cancelled());
    return raw;
}

}  // namespace

std::shared_ptr<Link> Link::Child() const {
    auto child = std::make_shared<Link>(times_, keys_);
    // Runs at once when this link has stopped already.
    child->withParent_.emplace(stop_.get_token(), [c = child.get()] { c->Stop(); });
    return child;
}

LinkConn::LinkConn(std::unique_ptr<base::Conn> raw, std::unique_ptr<proto::SecureConn> secure,
                   bool relayed, std::stop_token stop)
    : ForwardConn(std::move(raw)),
      secure_(std::move(secure)),
      relayed_(relayed),
      onStop_(std::move(stop), [this] { Inner().Close(); }) {}

base::Result<std::size_t> LinkConn::Read(std::span<std::uint8_t> buf) {
    return secure_->Read(buf);
}
base::Status LinkConn::Write(std::span<const std::uint8_t> buf) {
    return secure_->Write(buf);
}

base::Result<std::unique_ptr<LinkConn>> Link::Open(const LinkRoute& route, HostService service,
                                                   std::string_view password, bool byNumber) {
    const std::stop_token stop = stop_.get_token();
    if (stop.stop_requested()) return base::Fail(Cancelled());

    const bool relayed = route.Relayed();
    auto dialed = DialRoute(route, service, times_, stop);
    if (!dialed) return base::Fail(dialed.error());
    std::unique_ptr<base::Conn> raw = std::move(*dialed);

    std::unique_ptr<proto::SecureConn> secure;
    {
        // Stop closes the connection, which ends the handshake's wait.
        std::stop_callback closer(stop, [&raw] { raw->Close(); });
        auto shaken = proto::ClientHandshakeVia(*raw, route.ID, password, relayed || byNumber,
                                                times_.Handshake, keys_.get());
        if (!shaken) {
            raw->Close();
            return base::Fail(stop.stop_requested() ? Cancelled() : shaken.error());
        }
        secure = std::move(*shaken);
    }
    auto link = std::make_unique<LinkConn>(std::move(raw), std::move(secure), relayed, stop);
    // A stop that came after the handshake has closed the stream already.
    if (stop.stop_requested()) return base::Fail(Cancelled());
    return link;
}

}  // namespace node
