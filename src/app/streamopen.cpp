// Conn::Stream: the screen connection of a Conn, from the dial to the end of
// the stream.
#include "app/conn.h"
#include "node/screen/streamclient.h"
#include "proto/handshake.h"
#include "view/picture.h"
#include "view/streampainter.h"

namespace app {

base::Status Conn::Stream(node::Link& link, view::Screen& screen,
                          const std::function<void(const node::StreamHdr&)>& onHeader,
                          const node::StreamOpts& o) {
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

    auto secure = proto::ClientHandshakeVia(*conn, id_, password_, Relayed(),
                                            link.Times().Handshake, link.Keys().get());
    if (!secure) return base::Fail(secure.error());
    view::StreamPainter pictures(screen, view::DefaultH264Decoder());
    return node::RunStream(**secure, o, pictures, onHeader);
}

}  // namespace app
