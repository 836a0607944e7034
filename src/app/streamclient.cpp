/*
 * Receives a screen stream: a JSON request line and header, then an endless run of length-prefixed
 * packets. JPEG packets are decoded and put on the screen; H.264 goes to the screen's video sink
 * if it has one, otherwise through a software decoder. The host may switch between the two at any
 * packet, and the flags in receiveStream follow that. The loop ends only by returning an error.
 */
#include "app/streamclient.h"

#include <array>

#include "app/jpegdecode.h"
#include "app/picture.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/text.h"
#include "node/screen/frame.h"
#include "vcodec/annexb.h"

namespace app {

namespace {

constexpr std::size_t kPacketStart = 256 * 1024;

// A Read may deliver less than asked, so the span shrinks until it is full: a 4-byte length can
// arrive as 3 bytes and then 1.
base::Status readFull(base::LineReader& in, std::span<std::uint8_t> buf) {
    while (!buf.empty()) {
        auto n = in.Read(buf);
        if (!n) return base::Fail(n.error());
        buf = buf.subspan(*n);
    }
    return {};
}

}  // namespace

std::string streamRequestLine(const StreamOpts& o) {
    return base::Format(
        R"({"w":%d,"q":%d,"fps":%d,"cpu":%d,"mon":%d,"codec":"%s","nocur":false,"ack":true,"parts":true})"
        "\n",
        o.W, o.Q, o.FPS, o.CPU, o.Mon, "auto");
}

base::Result<StreamHeader> decodeStreamHeader(std::string_view line) {
    const std::string t = base::TrimSpace(line);
    auto obj = base::ParseObject(t);
    if (!obj) return base::Fail(base::Errorf("непонятный ответ сервера: %w", obj.error()));
    StreamHeader h;
    const base::JsonFields f(*obj);
    // All the fields are read while the list is built; the loop then reports the first failure in
    // list order.
    for (const base::Status& s :
         {f.Int("mons", h.Mons), f.Int("mon", h.Mon), f.Int("w", h.W), f.Int("h", h.H),
          f.Str("codec", h.Codec), f.Int("nw", h.NW), f.Int("nh", h.NH), f.Bool("nocur", h.NoCur),
          f.Bool("ack", h.Ack)}) {
        if (!s) return base::Fail(base::Errorf("непонятный ответ сервера: %w", s.error()));
    }
    if (h.W <= 0 || h.H <= 0) return base::Fail("сервер не сообщил размер кадра");
    if (!pictureSizeOK(h.W, h.H)) {
        return base::Fail(base::Format("сервер прислал кадр невозможного размера %dx%d", h.W, h.H));
    }
    return h;
}

base::Status receiveStream(base::LineReader& in, base::Conn& ack, Screen& screen,
                           const StreamHeader& hdr, const MakeH264Decoder& makeDecoder) {
    // Fetched once, so the path for H.264 stays the same for the whole stream. A null sink selects
    // the decoder path.
    const std::shared_ptr<VideoSink> sink = screen.video();
    base::Bytes body;
    body.reserve(kPacketStart);
    base::Bytes avcc;
    JpegDecoder jpeg;
    std::unique_ptr<H264Decoder> dec;
    bool video = false, announced = false, waitKey = false;
    const std::uint8_t ackByte = node::kAckByte;

    for (;;) {
        std::array<std::uint8_t, 4> head{};
        if (auto s = readFull(in, head); !s) return s;
        const std::uint32_t n = node::PacketLen(head);
        if (n == 0) continue;  // heartbeat
        // Checked before the resize, so a length sent by the host cannot demand an arbitrary
        // amount of memory.
        if (n > kMaxStreamPacket) {
            return base::Fail(base::Format("кадр невозможного размера: %d", n));
        }
        body.resize(n);
        if (auto s = readFull(in, body); !s) return s;
        const auto p = node::ParsePacket(body);
        // The body has been read in full, so skipping a packet that does not parse leaves the
        // stream at the next length.
        if (!p) continue;
        if (hdr.Ack && node::Ackable(*p)) {
            // Acknowledged before drawing, so the host can send the next
            // picture while this one is decoded.
            if (auto s = ack.Write({&ackByte, 1}); !s) return s;
        }
        switch (p->Type) {
            case node::kPacketWhole:
            case node::kPacketPart: {
                // The first JPEG after video stops the sink. Without a sink only the flag is
                // cleared, which makes the next H.264 packet drop the old decoder.
                if (video) {
                    video = false;
                    if (sink) {
                        sink->Stop();
                        base::Logf("Экран: сервер вернулся на JPEG, картинка снова идёт кусками");
                        announced = false;
                    }
                }
                if (auto pic = jpeg.Decode(p->Data)) {
                    screen.put(*pic, p->Type == node::kPacketPart ? p->X : 0,
                               p->Type == node::kPacketPart ? p->Y : 0);
                }
                break;
            }
            case node::kPacketH264: {
                if (sink) {
                    const vcodec::ParamSets ps = vcodec::ParameterSets(p->Data);
                    avcc.clear();
                    const auto conv = vcodec::AVCCFrame(avcc, p->Data);
                    // Set even when the conversion below yields nothing, so a later JPEG still
                    // stops the sink.
                    video = true;
                    if (!conv || avcc.empty()) break;
                    if (!announced) {
                        base::Logf(
                            "Экран: сервер перешёл на видеопоток, кадры идут прямо в слой показа");
                        announced = true;
                    }
                    sink->Frame(ps.SPS, ps.PPS, avcc, p->Key);
                    break;
                }
                if (dec && !video) dec.reset();  // JPEG came in between
                if (!dec) {
                    if (makeDecoder)
                        dec = makeDecoder(static_cast<int>(hdr.W), static_cast<int>(hdr.H));
                    // Frames between key frames build on earlier ones that a new decoder has not
                    // seen, so it skips packets until a key frame arrives.
                    waitKey = true;
                }
                video = true;
                // With no decoder to be had, video packets are dropped but the stream goes on, and
                // JPEG can still be shown.
                if (!dec) break;
                if (waitKey && !p->Key) break;
                auto f = dec->Decode(p->Data);
                waitKey = false;
                if (!f) return base::Fail(base::Errorf("разбор видеопотока: %w", f.error()));
                // A null or empty picture is not an error: nothing is drawn and the loop
                // continues.
                if (*f != nullptr && !(*f)->Empty()) screen.putNV12(**f);
                break;
            }
            default:
                break;  // cursor shapes and positions are not used
        }
    }
}

}  // namespace app
