#include "node/screen/streamclient.h"

#include "base/format.h"
#include "base/text.h"

namespace node {

namespace {

// The packet buffer's first size; it grows to the largest packet seen.
constexpr std::size_t kPacketStart = 256 * 1024;

}  // namespace

bool PictureSizeOK(long long w, long long h) {
    return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
           w * h <= kMaxPictureArea;
}

std::string StreamRequestLine(const StreamOpts& o) {
    return base::Format(
        R"({"w":%d,"q":%d,"fps":%d,"cpu":%d,"mon":%d,"codec":"%s","nocur":false,"ack":true,"parts":true})"
        "\n",
        o.W, o.Q, o.FPS, o.CPU, o.Mon, "auto");
}

base::LineOptions StreamHdrLines() {
    base::LineOptions opt;
    opt.maxLine = kMaxHeaderLine;
    return opt;
}

base::Result<StreamHdr> ViewerStreamHdr(std::string_view line) {
    auto h = DecodeStreamHdr(base::TrimSpace(line), HdrKeys::Viewer);
    if (!h) return base::Fail(base::Errorf("непонятный ответ сервера: %w", h.error()));
    if (h->W <= 0 || h->H <= 0) return base::Fail("сервер не сообщил размер кадра");
    if (!PictureSizeOK(h->W, h->H)) {
        return base::Fail(
            base::Format("сервер прислал кадр невозможного размера %dx%d", h->W, h->H));
    }
    return h;
}

base::Status ReceiveStream(base::LineReader& in, base::Conn& ack, bool wantAck,
                           StreamPictures& pictures) {
    base::Bytes body;
    body.reserve(kPacketStart);
    const std::uint8_t ackByte = kAckByte;
    for (;;) {
        if (auto s = ReadPacket(in, body); !s) return s;
        const auto p = ParsePacket(body);
        if (!p) continue;  // a heartbeat, or a packet this viewer does not know
        if (wantAck && Ackable(*p)) {
            // Acknowledged before drawing, so the host can send the next
            // picture while this one is decoded.
            if (auto s = ack.Write({&ackByte, 1}); !s) return s;
        }
        switch (p->Type) {
            case kPacketWhole:
                pictures.JPEG(p->Data, 0, 0);
                break;
            case kPacketPart:
                pictures.JPEG(p->Data, p->X, p->Y);
                break;
            case kPacketH264:
                if (auto s = pictures.H264(p->Data, p->Key); !s) return s;
                break;
            default:
                break;  // cursor shapes and positions are not used
        }
    }
}

base::Status RunStream(base::Conn& conn, const StreamOpts& o, StreamPictures& pictures,
                       const std::function<void(const StreamHdr&)>& onHeader) {
    if (auto s = base::WriteText(conn, StreamRequestLine(o)); !s) return s;
    base::LineReader in(conn, StreamHdrLines());
    auto line = in.Next();
    if (!line) return base::Fail(line.error());
    auto hdr = ViewerStreamHdr(*line);
    if (!hdr) return base::Fail(hdr.error());
    pictures.Start(*hdr);
    if (onHeader) onHeader(*hdr);
    return ReceiveStream(in, conn, hdr->Ack, pictures);
}

}  // namespace node
