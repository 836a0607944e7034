// Conn::Stream: the screen connection of a Conn, from the dial to the end of
// the stream.
#include "app/conn.h"
#include "app/picture.h"
#include "app/streamclient.h"
#include "proto/handshake.h"

namespace app {

base::Status Conn::Stream(node::Link& link, Screen& screen,
                          const std::function<void(const StreamHeader&)>& onHeader,
                          const StreamOpts& o) {
    // The raw connection is published before the handshake, so that
    // StopStream cuts a handshake under way too.
    auto raw = link.Dial(dialRoute(), node::HostService::Screen);
    if (!raw) return base::Fail(raw.error());
    const std::shared_ptr<base::Conn> conn(std::move(*raw));
    {
        std::lock_guard lock(streamMu_);
        stream_ = conn;
    }
    struct Unpublish {
        Conn& c;
        const std::shared_ptr<base::Conn>& conn;
        ~Unpublish() {
            {
                std::lock_guard lock(c.streamMu_);
                if (c.stream_ == conn) c.stream_.reset();
            }
            conn->Close();
        }
    } unpublish{*this, conn};

    auto secure =
        proto::ClientHandshakeVia(*conn, id_, password_, Relayed(), link.Times().Handshake);
    if (!secure) return base::Fail(secure.error());
    proto::SecureConn& sc = **secure;
    if (auto s = base::WriteText(sc, streamRequestLine(o)); !s) return s;
    base::LineReader in(sc, kMaxHeaderLine);
    auto line = in.Next();
    if (!line) return base::Fail(line.error());
    auto hdr = decodeStreamHeader(*line);
    if (!hdr) return base::Fail(hdr.error());
    screen.resize(static_cast<int>(hdr->W), static_cast<int>(hdr->H));
    if (onHeader) onHeader(*hdr);
    return receiveStream(in, sc, screen, *hdr, defaultH264Decoder());
}

}  // namespace app
