// Conn::Stream: the screen connection of a Conn, from the dial to the end of
// the stream.
#include "app/conn.h"
#include "app/picture.h"
#include "app/streamclient.h"
#include "node/route.h"
#include "proto/handshake.h"

namespace app {

namespace {

constexpr int kScreenPort = 8890;

}  // namespace

base::Status Conn::Stream(Screen& screen, const std::function<void(const StreamHeader&)>& onHeader,
                          const StreamOpts& o) {
    auto raw = openRaw(route_, id_, Number(), kScreenPort, open_);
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

    auto secure = proto::ClientHandshakeVia(*conn, id_, password_, route_ == node::kRelayRoute);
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
