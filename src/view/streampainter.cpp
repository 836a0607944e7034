/*
 * Routes the packets of one stream to the screen, with video_ remembering which kind came last.
 * Start has to run before the pictures, since it takes the sink and sets the size handed to the
 * decoder factory. JPEG clears video_ and H264 sets it, so each can notice that the other ran in
 * between. PaintStream ties a painter to a connection and lets node::RunStream drive it.
 */
#include "view/streampainter.h"

#include "node/dial/hostconn.h"

#include "base/format.h"
#include "base/log.h"
#include "vcodec/annexb.h"

namespace view {

StreamPainter::StreamPainter(Screen& screen, MakeH264Decoder makeDecoder)
    : screen_(screen), makeDecoder_(std::move(makeDecoder)) {}

void StreamPainter::Start(const node::StreamHdr& h) {
    w_ = static_cast<int>(h.W);
    h_ = static_cast<int>(h.H);
    screen_.resize(w_, h_);
    sink_ = screen_.video();
}

void StreamPainter::JPEG(std::span<const std::uint8_t> jpeg, int x, int y) {
    if (video_) {
        video_ = false;
        if (sink_) {
            sink_->Stop();
            base::Logf("Экран: сервер вернулся на JPEG, картинка снова идёт кусками");
            announced_ = false;
        }
    }
    if (const Picture* pic = jpeg_.Decode(jpeg)) screen_.put(*pic, x, y);
}

base::Status StreamPainter::H264(std::span<const std::uint8_t> annexB, bool key) {
    if (sink_) {
        const vcodec::ParamSets ps = vcodec::ParameterSets(annexB);
        avcc_.clear();
        const auto conv = vcodec::AVCCFrame(avcc_, annexB);
        // Set even when the conversion fails or yields nothing, so that the next JPEG still stops
        // the sink.
        video_ = true;
        if (!conv || avcc_.empty()) return {};
        if (!announced_) {
            base::Logf("Экран: сервер перешёл на видеопоток, кадры идут прямо в слой показа");
            announced_ = true;
        }
        sink_->Frame(ps.SPS, ps.PPS, avcc_, key);
        return {};
    }
    if (dec_ && !video_) dec_.reset();  // JPEG came in between
    if (!dec_) {
        if (makeDecoder_) dec_ = makeDecoder_(w_, h_);
        waitKey_ = true;
    }
    video_ = true;
    if (!dec_) return {};
    // Delta frames refer to pictures a new decoder has not seen, so units are dropped until a key
    // frame comes.
    if (waitKey_ && !key) return {};
    auto f = dec_->Decode(annexB);
    waitKey_ = false;
    if (!f) return base::Fail(base::Errorf("разбор видеопотока: %w", f.error()));
    // A successful decode may bring no picture, null or empty; nothing is drawn then.
    if (*f != nullptr && !(*f)->Empty()) screen_.putNV12(**f);
    return {};
}

base::Status PaintStream(const node::HostDialer& host, node::Link& link, Screen& screen,
                         const std::function<void(const node::StreamHdr&)>& onHeader,
                         const node::StreamOpts& o) {
    auto conn = host.OpenService(link, node::HostService::Screen);
    if (!conn) return base::Fail(conn.error());
    StreamPainter pictures(screen, DefaultH264Decoder());
    return node::RunStream(**conn, o, pictures, onHeader);
}

}  // namespace view
